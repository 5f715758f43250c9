// The settings file: values read from any file content, then one written back (which keeps every other
// byte) and read again.
#include "FuzzSupport.h"
#include "platform/ProfileFile.h"
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The fuzz input becomes the entire settings file, so the reader meets arbitrary bytes.
    const std::string path =
        fuzzsupport::writeFile("DovexLCMMS17.NFO", std::string_view(reinterpret_cast<const char*>(data), size));
    platform::ProfileFile file(path);
    // The keys include a lower-case section, an empty section and key, and names holding ']' and
    // '=' that a line-based reader could split wrongly.
    static const char* const keys[][2] = {
        {"Options", "DataPath"},     {"Options", "TCPPort"},       {"options", "TCPIDLETIMEOUT"},
        {"Options", "AllowedHosts"}, {"Options", "PracticeUser"}, {"Options", "Logging"},
        {"", ""},                    {"Options", ""},              {"Opt]ions", "a=b"},
    };
    for (const auto& k : keys) {
        const std::string v = file.readString(k[0], k[1], "default");
        // However long a value in the file is, the text returned must stay within MaxValueLength.
        if (v.size() > platform::ProfileFile::MaxValueLength)
            std::abort();
    }
    try {
        file.writeString("Options", "TCPPort", "1234");
        // The value must read back with a different letter case for both section and key; a
        // SettingsError from the write ends the checks without failing.
        if (file.readString("OPTIONS", "tcpport") != "1234")
            std::abort();
        // The section may not exist yet, so this also covers adding one to the file.
        file.writeString("New Section", "Key", "value");
        if (file.readString("new section", "KEY") != "value")
            std::abort();
    } catch (const platform::SettingsError&) {
    }
    fuzzsupport::clearFolder();
    return 0;
}
