#pragma once
#include <optional>
#include <string>
#include <vector>

namespace app {

// Version.txt beside the program: one accepted version per line (Medisoft product versions and practice
// data versions alike). A value is accepted when it equals a whole line, letters compared without regard
// to case, blanks kept.
class VersionList {
public:
    // Reads the file now; nothing when it cannot be read.
    static std::optional<VersionList> load(const std::string& path);
    explicit VersionList(std::vector<std::string> lines) : lines_(std::move(lines)) {}

    bool accepts(const std::string& value) const;

private:
    std::vector<std::string> lines_;
};

} // namespace app
