#include "SharedLibrary.h"
#include "db/DbError.h"
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace db {

namespace {

bool isRegularFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

std::string SharedLibrary::programFolder()
{
    std::vector<char> buffer(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0)
        return std::string();
    std::string path(buffer.data(), static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

SharedLibrary::SharedLibrary(const std::string& fileName) : fileName_(fileName)
{
    // The loader itself takes a name with a slash relative to the current folder; a name without one it looks
    // for in the system's folders only. The program's folder comes first for a bare name, and is what a
    // relative path is taken from.
    std::string toLoad = fileName;
    if (!fileName.empty() && fileName.find('/') == std::string::npos) {
        const std::string folder = programFolder();
        if (!folder.empty() && isRegularFile(folder + "/" + fileName))
            toLoad = folder + "/" + fileName;
    } else if (!fileName.empty() && fileName.front() != '/') {
        const std::string folder = programFolder();
        if (folder.empty())
            throw DbError("The database client library " + fileName +
                          " could not be loaded: the program's folder is not known");
        toLoad = folder + "/" + fileName;
        fileName_ = toLoad;
    }
    dlerror();
    handle_ = dlopen(toLoad.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* reason = dlerror();
        throw DbError("The database client library " + fileName_ + " could not be loaded" +
                      (reason ? std::string(": ") + reason : std::string()));
    }
}

SharedLibrary::~SharedLibrary()
{
    if (handle_)
        dlclose(handle_);
}

void* SharedLibrary::symbol(const char* name) const { return dlsym(handle_, name); }

} // namespace db
