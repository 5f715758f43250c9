#pragma once
#include <string>

namespace db {

// A shared library loaded at run time and unloaded with this object. The operating system's part lives in one
// file per system (SharedLibraryPosix.cpp, SharedLibraryWindows.cpp), chosen by the build.
//
// Where a library is looked for, so that nobody can slip in a library of the same name:
//   * a bare file name (no folder): the program's own folder, then the system's folders (on Windows System32;
//     elsewhere the system's library folders); never the current folder, and on Windows never the folders of
//     PATH;
//   * a relative path with a folder: relative to the program's folder (as the program's other files), not to
//     the current folder;
//   * a full path: that file; on Windows the libraries it needs in turn come from its own folder first.
class SharedLibrary {
public:
    // Loads the library; throws DbError naming it (a relative path as resolved) and giving the system's reason.
    explicit SharedLibrary(const std::string& fileName);
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The address of an exported function, or nullptr when the library has none of that name.
    void* symbol(const char* name) const;
    // The name as given, or for a relative path with a folder, the path it was resolved to.
    const std::string& fileName() const { return fileName_; }

    // The folder of the running program's file (8-bit text in the system's code page on Windows).
    static std::string programFolder();

private:
    std::string fileName_;
    void* handle_ = nullptr;
};

} // namespace db
