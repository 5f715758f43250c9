/*
 * Joins and splits file paths on the platform's delimiters, and reads secret settings as clear
 * text through revealSecret.
 */
#include "Settings.h"
#include "Secrets.h"

namespace platform {

namespace {
#ifdef _WIN32
constexpr char Delimiter = '\\';
bool isDelimiter(char c) { return c == '\\' || c == '/'; }
#else
constexpr char Delimiter = '/';
bool isDelimiter(char c) { return c == '/'; }
#endif
} // namespace

std::string Settings::secret(const char* key, const std::string& defaultValue) const
{
    return revealSecret(key, read(key, defaultValue));
}

std::string joinPath(const std::string& folder, const std::string& fileName)
{
    // A folder that ends in a delimiter gives the same path as one without it.
    if (!folder.empty() && isDelimiter(folder.back()))
        return folder.substr(0, folder.size() - 1) + Delimiter + fileName;
    // An empty folder gives the name behind a lone delimiter, e.g. "/name".
    return folder + Delimiter + fileName;
}

std::string folderOf(const std::string& filePath)
{
    // Scans back from the end for the last delimiter. "/opt/app/prog" gives the folder "/opt/app"
    // and the name "prog"; "prog" alone gives the folder "" and the name "prog".
    for (std::size_t i = filePath.size(); i > 0; --i)
        if (isDelimiter(filePath[i - 1]))
            return filePath.substr(0, i - 1);
    return {};
}

std::string fileNameOf(const std::string& filePath)
{
    for (std::size_t i = filePath.size(); i > 0; --i)
        if (isDelimiter(filePath[i - 1]))
            return filePath.substr(i);
    return filePath;
}

} // namespace platform
