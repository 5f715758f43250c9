#include "VersionList.h"
#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace app {

namespace {

bool equalsIgnoringCase(const std::string& a, const std::string& b)
{
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

std::optional<VersionList> VersionList::load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string content;
    try {
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return std::nullopt; // opened but not readable (a folder of that name, a read error)
    }
    if (in.bad())
        return std::nullopt;
    // Lines end at CR LF, LF or CR; a final line without an ending counts, an ending at the very end
    // opens no further line.
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < content.size(); ++i) {
        const char c = content[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n')
                ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return VersionList(std::move(lines));
}

bool VersionList::accepts(const std::string& value) const
{
    return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) { return equalsIgnoringCase(l, value); });
}

} // namespace app
