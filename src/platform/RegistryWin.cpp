// The Windows registry, opened for reading only.
#include "Registry.h"
#include <windows.h>
#include <algorithm>
#include <vector>

namespace platform {

namespace {
std::string invalidType(const std::string& name) { return "Invalid data type for '" + name + "'"; }
} // namespace

namespace {

// Reads the registry as the 32-bit program reads it (the 32-bit view of the local machine's software
// keys, where a 32-bit installer writes), for reading only.
class WindowsRegistry : public Registry {
public:
    std::string readString(Hive hive, const std::string& key, const std::string& valueName) const override
    {
        HKEY root = hive == Hive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
        HKEY h = nullptr;
        if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &h) != ERROR_SUCCESS)
            return {};
        struct Closer {
            HKEY h;
            ~Closer() { RegCloseKey(h); }
        } closer{h};
        DWORD type = 0, size = 0;
        if (RegQueryValueExA(h, valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return {};
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            throw RegistryError(invalidType(valueName));
        std::vector<char> data(size + 1, '\0');
        DWORD got = size;
        if (RegQueryValueExA(h, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got) !=
            ERROR_SUCCESS)
            return {};
        data.resize(std::min<std::size_t>(got, size));
        std::string text(data.begin(), data.end());
        const std::size_t nul = text.find('\0');
        return nul == std::string::npos ? text : text.substr(0, nul);
    }
};

} // namespace

std::unique_ptr<Registry> Registry::forProgram(const std::string&)
{
    return std::make_unique<WindowsRegistry>();
}

} // namespace platform
