#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// A file that could not be created, written or put in place; the text names the file and the reason.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes a file as a whole. The bytes go to a new file under a temporary name in the target's folder;
// commit() puts them on disk and renames that file over the target in one step, so a reader sees either
// the old file or the complete new one. Destroyed without a commit (after a failure) it removes the
// temporary file and the target is as it was. A target that exists and is read-only (no write permission
// bit, like the read-only attribute on Windows) or is a folder is refused; an existing target's permission
// bits are kept. A symbolic link as target is followed.
class AtomicFile {
public:
    explicit AtomicFile(std::string targetPath); // throws FileError
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(std::string_view bytes); // throws FileError
    void commit();                      // throws FileError

    const std::string& targetPath() const { return target_; }
    const std::string& temporaryPath() const { return temp_; }

    // Test seam, in the manner of a failing device: while a guard lives, the writes of the calling thread
    // fail with "No space left on device" once `bytes` more bytes have been written.
    class FailWritesAfter {
    public:
        explicit FailWritesAfter(std::size_t bytes);
        ~FailWritesAfter();
        FailWritesAfter(const FailWritesAfter&) = delete;
        FailWritesAfter& operator=(const FailWritesAfter&) = delete;
    };

private:
    void discard() noexcept;
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
};

} // namespace platform
