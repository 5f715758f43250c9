#include "SharedLibrary.h"
#include "db/DbError.h"
#include <dlfcn.h>

namespace db {

SharedLibrary::SharedLibrary(const std::string& fileName) : fileName_(fileName)
{
    dlerror();
    handle_ = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* reason = dlerror();
        throw DbError("The database client library " + fileName + " could not be loaded" +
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
