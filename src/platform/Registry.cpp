// The registry stand-in's reader (registry.reg in regedit's export format), built on every system; which
// registry the program reads is chosen in RegistryWin.cpp or RegistryPosix.cpp.
#include "Registry.h"
#include "FsPath.h"
#include "Cp1252.h"
#include "TextCase.h"
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

namespace {
std::string invalidType(const std::string& name) { return "Invalid data type for '" + name + "'"; }
} // namespace

namespace {

// The file's text as 8-bit Windows-1252 lines; version 5 files exported by regedit are UTF-16LE.
struct RegText {
    bool unicodeData = false; // "Windows Registry Editor Version 5.00": hex(1)/hex(2) data is UTF-16LE
    std::vector<std::string> lines;
};

std::string_view trimBlanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::optional<RegText> load(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fsPath(path), ec))
        return std::nullopt;
    std::string raw;
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return std::nullopt;
        raw.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::string text;
    if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF && static_cast<unsigned char>(raw[1]) == 0xFE) {
        std::u16string u;
        for (std::size_t i = 2; i + 1 < raw.size(); i += 2)
            u += static_cast<char16_t>(static_cast<unsigned char>(raw[i]) | (static_cast<unsigned char>(raw[i + 1]) << 8));
        text = cp1252FromUtf16(u);
    } else if (raw.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text = cp1252FromUtf8(std::string_view(raw).substr(3));
    } else {
        text = std::move(raw);
    }

    RegText result;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            nl = text.size();
        result.lines.emplace_back(trimBlanks(std::string_view(text).substr(pos, nl - pos)));
        pos = nl + 1;
    }
    // The header decides the format; a file without one is no registry file and holds nothing.
    std::size_t first = 0;
    while (first < result.lines.size() && result.lines[first].empty())
        ++first;
    if (first == result.lines.size())
        return std::nullopt;
    if (result.lines[first] == "Windows Registry Editor Version 5.00")
        result.unicodeData = true;
    else if (result.lines[first] != "REGEDIT4")
        return std::nullopt;
    result.lines.erase(result.lines.begin(), result.lines.begin() + static_cast<std::ptrdiff_t>(first) + 1);
    return result;
}

// "HKEY_CURRENT_USER\Software\X" -> hive and "Software\X" (no trailing backslash).
bool splitKeyPath(std::string_view path, Hive& hive, std::string_view& key)
{
    const std::size_t bs = path.find('\\');
    const std::string_view root = path.substr(0, bs);
    if (equalsIgnoreCase(root, "HKEY_CURRENT_USER") || equalsIgnoreCase(root, "HKCU"))
        hive = Hive::CurrentUser;
    else if (equalsIgnoreCase(root, "HKEY_LOCAL_MACHINE") || equalsIgnoreCase(root, "HKLM"))
        hive = Hive::LocalMachine;
    else
        return false;
    key = bs == std::string_view::npos ? std::string_view() : path.substr(bs + 1);
    while (!key.empty() && key.back() == '\\')
        key.remove_suffix(1);
    return true;
}

// Whether `key` is `parent` or lies below it.
bool isSameOrBelow(std::string_view key, std::string_view parent)
{
    if (key.size() < parent.size() || !equalsIgnoreCase(key.substr(0, parent.size()), parent))
        return false;
    return key.size() == parent.size() || parent.empty() || key[parent.size()] == '\\';
}

// A quoted string at the start of s, with \\ and \" unescaped (any other backslash is kept as written).
// Returns the number of bytes consumed, 0 when s is not a complete quoted string.
std::size_t parseQuoted(std::string_view s, std::string& out)
{
    if (s.empty() || s.front() != '"')
        return 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
            out += s[++i];
        } else if (s[i] == '"') {
            return i + 1;
        } else {
            out += s[i];
        }
    }
    return 0;
}

bool parseHexBytes(std::string_view s, std::string& out)
{
    std::size_t i = 0;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == ','))
            ++i;
        if (i == s.size())
            break;
        if (i + 1 >= s.size() || digit(s[i]) < 0 || digit(s[i + 1]) < 0)
            return false;
        out += static_cast<char>(digit(s[i]) * 16 + digit(s[i + 1]));
        i += 2;
        if (i < s.size() && s[i] != ',' && s[i] != ' ' && s[i] != '\t')
            return false;
    }
    return true;
}

// What one value line says about a value.
struct Entry {
    enum Kind { Missing, Text, OtherType } kind = Missing;
    std::string text;
};

Entry decodeValue(std::string_view v, bool unicodeData)
{
    Entry e;
    if (v == "-")
        return e; // the value is deleted
    std::string s;
    if (!v.empty() && v.front() == '"') {
        if (parseQuoted(v, s) == 0)
            return e;
        e.kind = Entry::Text;
        e.text = std::move(s);
        return e;
    }
    // hex(1) (REG_SZ) and hex(2) (REG_EXPAND_SZ) are text, read as stored up to the first NUL.
    std::size_t colon = v.find(':');
    if (colon == std::string_view::npos)
        return e;
    const std::string_view type = v.substr(0, colon);
    const bool text = equalsIgnoreCase(type, "hex(2)") || equalsIgnoreCase(type, "hex(1)");
    if (!text) {
        e.kind = Entry::OtherType;
        return e;
    }
    std::string bytes;
    if (!parseHexBytes(v.substr(colon + 1), bytes)) {
        e.kind = Entry::OtherType;
        return e;
    }
    e.kind = Entry::Text;
    if (unicodeData) {
        std::u16string u;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const char16_t c = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                     (static_cast<unsigned char>(bytes[i + 1]) << 8));
            if (c == 0)
                break;
            u += c;
        }
        e.text = cp1252FromUtf16(u);
    } else {
        e.text = bytes.substr(0, bytes.find('\0'));
    }
    return e;
}

// The value as the file leaves it after importing it from top to bottom; whether the key itself exists.
Entry lookup(const RegText& file, Hive hive, std::string_view key, std::string_view valueName, bool& keyExists)
{
    Entry result;
    keyExists = false;
    bool inKey = false;
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
        std::string line = file.lines[i];
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            inKey = false;
            const std::size_t close = line.rfind(']');
            if (close == std::string::npos)
                continue;
            std::string_view path = std::string_view(line).substr(1, close - 1);
            const bool remove = !path.empty() && path.front() == '-';
            if (remove)
                path.remove_prefix(1);
            Hive h;
            std::string_view k;
            if (!splitKeyPath(path, h, k) || h != hive)
                continue;
            if (remove) {
                if (isSameOrBelow(key, k)) {
                    result = Entry();
                    keyExists = false;
                }
            } else if (equalsIgnoreCase(k, key)) {
                inKey = true;
                keyExists = true;
            }
            continue;
        }
        // A value line, possibly continued on the following lines by a trailing backslash (hex data).
        while (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos &&
               i + 1 < file.lines.size()) {
            line.pop_back();
            line += file.lines[++i];
        }
        if (!inKey)
            continue;
        std::string name;
        std::size_t used = 0;
        if (line.front() == '@') {
            used = 1;
        } else {
            used = parseQuoted(line, name);
            if (used == 0)
                continue;
        }
        std::string_view rest = trimBlanks(std::string_view(line).substr(used));
        if (rest.empty() || rest.front() != '=')
            continue;
        if (!equalsIgnoreCase(name, valueName))
            continue;
        result = decodeValue(trimBlanks(rest.substr(1)), file.unicodeData);
    }
    return result;
}

} // namespace

std::string RegFileRegistry::readString(Hive hive, const std::string& key, const std::string& valueName) const
{
    const std::optional<RegText> file = load(path_);
    if (!file)
        return {};
    std::string_view k = key;
    while (!k.empty() && k.back() == '\\')
        k.remove_suffix(1);

    bool keyExists = false;
    Entry e;
    // A 32-bit program reads the local machine's software keys from their 32-bit view; a file exported on a
    // 64-bit Windows shows that view below Software\WOW6432Node. It counts when the key is there.
    if (hive == Hive::LocalMachine && isSameOrBelow(k, "Software") && k.size() > 8) {
        const std::string redirected = "Software\\WOW6432Node\\" + std::string(k.substr(9));
        e = lookup(*file, hive, redirected, valueName, keyExists);
    }
    if (!keyExists)
        e = lookup(*file, hive, k, valueName, keyExists);

    switch (e.kind) {
    case Entry::Text:
        return e.text;
    case Entry::OtherType:
        throw RegistryError(invalidType(valueName));
    case Entry::Missing:
        break;
    }
    return {};
}


} // namespace platform
