#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#ifdef _WIN32
#include <mutex>
#endif
#include <string>

namespace db {

// A file opened for reading only, shared with every other program (no lock is taken, nothing is written).
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::filesystem::path& path); // throws DbError naming the file
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // The file's size now (another program may be appending to it).
    std::uint64_t size() const;
    // Reads up to n bytes at offset; returns how many were read (fewer at the end of the file). Threads may
    // read the same file at once.
    std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t n) const;
    const std::string& name() const { return name_; }

private:
    std::FILE* file_ = nullptr;
    std::string name_;
#ifdef _WIN32
    mutable std::mutex position_; // reads seek the stream shared by every thread reading this file
#endif
};

// Bytes the engine's files have given to readers in this process so far (every ReadOnlyFile::readAt), to
// measure what an answer reads.
std::uint64_t bytesReadSoFar();

// The path of `relative` inside `folder`. When no entry has exactly that name, an entry whose name differs
// only in the letter case of ASCII letters is taken (practices' files are named MWPAT.ADT, mwpat.adt, ...,
// and the file systems they come from ignore letter case). Each component of `relative` is matched this
// way; '/' and '\' both separate components. Returns the exact path when nothing matches.
std::filesystem::path findFile(const std::filesystem::path& folder, const std::string& relative);

// `path` with its last component matched as findFile() does in its parent folder.
std::filesystem::path findFile(const std::filesystem::path& path);

// Text of a path for messages.
std::string displayPath(const std::filesystem::path& path);

} // namespace db
