// Secrets where the system offers no data protection: stored as given, in a settings file only its owner may
// read and write.
#include "ProfileFile.h"
#include "Secrets.h"
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::secret_system {

bool protects() { return false; }

std::string protect(const std::string& clear) { return clear; }

std::string unprotect(const std::string&)
{
    throw SecretError("the value was protected on Windows and cannot be read on this system; enter it again in Setup");
}

void restrictToOwner(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        // A symbolic link is changed where it points, as the settings writer follows it.
        if (errno != ELOOP || ::chmod(path.c_str(), 0600) != 0)
            throw SettingsError("Unable to write to " + path);
        return;
    }
    const bool changed = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    if (!changed)
        throw SettingsError("Unable to write to " + path);
}

} // namespace platform::secret_system
