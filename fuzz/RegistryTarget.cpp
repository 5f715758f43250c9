// registry.reg, the stand-in for the registry, read from any content: the two values the program reads,
// from both hives.
#include "FuzzSupport.h"
#include "platform/Registry.h"
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path =
        fuzzsupport::writeFile("registry.reg", std::string_view(reinterpret_cast<const char*>(data), size));
    platform::RegFileRegistry reg(path);
    for (platform::Hive hive : {platform::Hive::CurrentUser, platform::Hive::LocalMachine}) {
        for (const auto& [key, name] : {std::pair{platform::MediSoftKey, platform::RootDataPathValue},
                                        std::pair{platform::SetupKey, platform::SetupVerValue},
                                        std::pair{"Software", ""}}) {
            try {
                (void)reg.readString(hive, key, name);
            } catch (const platform::RegistryError&) {
            }
        }
    }
    fuzzsupport::clearFolder();
    return 0;
}
