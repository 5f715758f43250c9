#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace dbf {

// One open file with positional reads and writes and byte-range locks. Locks are owned by this open
// (OFD locks on Linux, LockFileEx on Windows), so two opens of one file exclude each other also inside one
// process. Errors are DbfErrors naming the file.
class FileHandle {
public:
    enum class Share { Shared, Exclusive };

    FileHandle() = default;
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FileHandle(FileHandle&& o) noexcept;
    FileHandle& operator=(FileHandle&& o) noexcept;

    // Opens an existing file. Exclusive: nobody else may hold it open in a sharing way (Windows share
    // modes; elsewhere a lock on a marker byte that every shared open holds for reading).
    void open(const std::string& path, bool writable, Share share);
    // Creates a new file; fails when it exists.
    void create(const std::string& path);
    void close() noexcept;
    bool isOpen() const;
    const std::string& path() const { return path_; }

    // Reads up to n bytes at offset; returns how many were there (fewer at the end of the file).
    std::size_t readAt(std::uint64_t offset, void* buffer, std::size_t n) const;
    // Reads exactly n bytes; DbfError "<path>: <what> lies past the end of the file" otherwise.
    void readExact(std::uint64_t offset, void* buffer, std::size_t n, const char* what) const;
    void writeAt(std::uint64_t offset, const void* data, std::size_t n);
    std::uint64_t size() const;
    void truncate(std::uint64_t size);
    void sync();

    // Locks [offset, offset+length): exclusive (write) or shared (read). tryLock reports a conflict as
    // false; lock retries until the timeout and then throws LockError.
    bool tryLock(std::uint64_t offset, std::uint64_t length, bool exclusive);
    void lock(std::uint64_t offset, std::uint64_t length, bool exclusive, std::chrono::milliseconds timeout);
    void unlock(std::uint64_t offset, std::uint64_t length) noexcept;

    // The marker byte that shared opens lock for reading and an exclusive open for writing.
    static constexpr std::uint64_t OpenMarker = 0xFFFFFFFEull;

private:
    [[noreturn]] void fail(const std::string& what) const;

    std::string path_;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// Holds a byte-range lock and releases it when it goes out of scope.
class RangeLock {
public:
    RangeLock() = default;
    RangeLock(FileHandle& f, std::uint64_t offset, std::uint64_t length, std::chrono::milliseconds timeout)
        : file_(&f), offset_(offset), length_(length)
    {
        f.lock(offset, length, true, timeout);
    }
    ~RangeLock()
    {
        if (file_)
            file_->unlock(offset_, length_);
    }
    RangeLock(const RangeLock&) = delete;
    RangeLock& operator=(const RangeLock&) = delete;

private:
    FileHandle* file_ = nullptr;
    std::uint64_t offset_ = 0, length_ = 0;
};

} // namespace dbf
