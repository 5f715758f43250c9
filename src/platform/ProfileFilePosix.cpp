#include "ProfileFile.h"
#include "AtomicFile.h"
#include "TextCase.h"
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace platform {

// The portable implementation follows the Windows profile functions where a file written by a Windows user
// depends on it:
// - lines end in LF or CR LF; blanks (space, tab, CR, ^Z, ...) at the start and end of a line are ignored;
// - "[name]" opens a section (the name is what lies between "[" and the last "]", blanks around it ignored);
// - "key=value": blanks around the key and at the start of the value are ignored; a line without "=" is a
//   key without a value and reads as missing; lines before the first section belong to no section;
// - a value enclosed in a matching pair of double or single quotes is read without them;
// - names match without regard to letter case (Windows-1252 letters included); of two sections or keys with
//   the same name the first one counts;
// - a default value loses its trailing spaces; a read returns at most MaxValueLength bytes;
// - a UTF-8 byte-order mark at the start of the file is skipped (and kept when writing).
// A write changes or adds exactly one line (or appends a section and its line) and keeps every other byte;
// the whole file is replaced in one step (written under a temporary name, put on disk, renamed), so a
// reader never sees half a file. Writes within this process are serialised, as the system serialises its
// own profile calls.

namespace {

struct Line {
    std::size_t begin = 0;   // first byte of the line
    std::size_t end = 0;     // end of the content: before the CR LF or LF
    std::size_t next = 0;    // start of the following line
};

bool isBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x1A; }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::vector<Line> splitLines(const std::string& data, std::size_t start)
{
    std::vector<Line> lines;
    std::size_t pos = start;
    while (pos < data.size()) {
        Line l;
        l.begin = pos;
        const std::size_t nl = data.find('\n', pos);
        if (nl == std::string::npos) {
            l.end = data.size();
            l.next = data.size();
        } else {
            l.end = nl > pos && data[nl - 1] == '\r' ? nl - 1 : nl;
            l.next = nl + 1;
        }
        lines.push_back(l);
        pos = l.next;
    }
    return lines;
}

// What a line is, with the names as written in the file.
struct Parsed {
    enum Kind { Blank, Section, Key } kind = Blank;
    std::string_view name;
    std::optional<std::string_view> value;
};

Parsed parse(std::string_view content)
{
    Parsed p;
    const std::string_view t = trim(content);
    if (t.empty())
        return p;
    if (t.front() == '[') {
        const std::size_t close = t.rfind(']');
        if (close != std::string_view::npos && close > 0) {
            p.kind = Parsed::Section;
            p.name = trim(t.substr(1, close - 1));
            return p;
        }
    }
    p.kind = Parsed::Key;
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) {
        p.name = t;
    } else {
        p.name = trim(t.substr(0, eq));
        p.value = trim(t.substr(eq + 1));
    }
    return p;
}

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

std::size_t contentStart(const std::string& data) { return data.compare(0, 3, Utf8Bom) == 0 ? 3 : 0; }

// Where a key lives in the file.
struct Location {
    std::optional<std::size_t> sectionLine; // index of the section's header line
    std::optional<std::size_t> keyLine;     // index of the key's line
    std::size_t lastContentLine = 0;        // last non-blank line of the section (the header at least)
};

Location locate(const std::string& data, const std::vector<Line>& lines, std::string_view section,
                std::string_view key)
{
    Location loc;
    bool inSection = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Parsed p = parse(std::string_view(data).substr(lines[i].begin, lines[i].end - lines[i].begin));
        if (p.kind == Parsed::Section) {
            if (inSection)
                break; // only the first section of that name counts
            if (equalsIgnoreCase(p.name, section)) {
                inSection = true;
                loc.sectionLine = i;
                loc.lastContentLine = i;
            }
            continue;
        }
        if (!inSection || p.kind == Parsed::Blank)
            continue;
        loc.lastContentLine = i;
        if (!loc.keyLine && equalsIgnoreCase(p.name, key))
            loc.keyLine = i;
    }
    return loc;
}

// The whole file, or nothing when it does not exist or cannot be read.
std::optional<std::string> readFile(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return std::nullopt;
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad())
            return std::nullopt;
        return data;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string stripQuotes(std::string_view v)
{
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

std::mutex& writeMutex()
{
    static std::mutex m;
    return m;
}

} // namespace

std::string ProfileFile::readString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue) const
{
    std::string result;
    const std::optional<std::string> data = readFile(path_);
    std::optional<std::string_view> value;
    if (data) {
        const std::vector<Line> lines = splitLines(*data, contentStart(*data));
        const Location loc = locate(*data, lines, trim(section), trim(key));
        if (loc.keyLine) {
            const Line& l = lines[*loc.keyLine];
            value = parse(std::string_view(*data).substr(l.begin, l.end - l.begin)).value;
        }
    }
    if (value) {
        result = stripQuotes(*value);
    } else {
        result = defaultValue;
        while (!result.empty() && result.back() == ' ')
            result.pop_back();
    }
    if (result.size() > MaxValueLength)
        result.resize(MaxValueLength);
    return result;
}

void ProfileFile::writeString(const std::string& section, const std::string& key, const std::string& value)
{
    std::lock_guard lock(writeMutex());
    std::optional<std::string> read = readFile(path_);
    if (!read && exists(path_))
        throw SettingsError("Unable to write to " + path_); // there but unreadable
    std::string data = read.value_or(std::string());

    const std::vector<Line> lines = splitLines(data, contentStart(data));
    // New lines end like the file's first line (CR LF unless the file uses LF alone).
    std::string eol = "\r\n";
    if (!lines.empty() && lines.front().next > lines.front().end && lines.front().next - lines.front().end == 1)
        eol = "\n";

    const std::string_view sectionName = trim(section);
    const std::string_view keyName = trim(key);
    const Location loc = locate(data, lines, sectionName, keyName);
    if (loc.keyLine) {
        // Same line, same indentation and key as written; the new value.
        const Line& l = lines[*loc.keyLine];
        const std::string_view content = std::string_view(data).substr(l.begin, l.end - l.begin);
        const std::size_t firstNonBlank = content.find_first_not_of(" \t\v\f\r\x1A");
        const std::size_t indent = firstNonBlank == std::string_view::npos ? 0 : firstNonBlank;
        const std::string replacement =
            std::string(content.substr(0, indent)) + std::string(parse(content).name) + "=" + value;
        data.replace(l.begin, l.end - l.begin, replacement);
    } else if (loc.sectionLine) {
        const Line& l = lines[loc.lastContentLine];
        std::string insert;
        if (l.next == l.end) // the file ends without a line break after this line
            insert = eol;
        insert += std::string(keyName) + "=" + value + eol;
        data.insert(l.next, insert);
    } else {
        if (!data.empty() && data.back() != '\n')
            data += eol;
        data += "[" + std::string(sectionName) + "]" + eol + std::string(keyName) + "=" + value + eol;
    }

    try {
        AtomicFile file(path_);
        file.write(data);
        file.commit();
    } catch (const FileError&) {
        throw SettingsError("Unable to write to " + path_);
    }
}

} // namespace platform
