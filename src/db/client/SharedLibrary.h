#pragma once
#include <string>

namespace db {

// A shared library loaded at run time and unloaded with this object. The operating system's part lives in one
// file per system (SharedLibraryPosix.cpp, SharedLibraryWindows.cpp), chosen by the build.
class SharedLibrary {
public:
    // Loads the library; throws DbError naming it and giving the system's reason.
    explicit SharedLibrary(const std::string& fileName);
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The address of an exported function, or nullptr when the library has none of that name.
    void* symbol(const char* name) const;
    const std::string& fileName() const { return fileName_; }

private:
    std::string fileName_;
    void* handle_ = nullptr;
};

} // namespace db
