#pragma once
#include "TransportControl.h"
#include <cstddef>
#include <string>

namespace transport {

// A request entry that is not a regular file (a symbolic link, a FIFO, a folder, a device): never read.
class NotARegularFile : public TransportError {
public:
    using TransportError::TransportError;
};

// File access of the shared-folder transport. Paths are the settings' 8-bit bytes, handed to the system
// unchanged. Failures throw TransportError with a text that names the file.

// folder, a path separator unless the folder already ends with one, name.
std::string filePathIn(const std::string& folder, const std::string& name);

// The path of the regular file in folder whose name equals name without regard to letter case, or empty
// when there is none (also when the folder cannot be read).
std::string findFileNoCase(const std::string& folder, const std::string& name);

// The path of the entry in folder whose name equals name without regard to letter case, whatever kind of
// entry it is (a file, a symbolic link, which is not followed, a FIFO, a folder...), or empty when there is
// none (also when the folder cannot be read).
std::string findEntryNoCase(const std::string& folder, const std::string& name);

// Opens the entry for reading without following a symbolic link (or reparse point) and without waiting
// (a FIFO or a device does not hold the caller), then accepts a regular file only: NotARegularFile, reading
// nothing, for any other kind of entry. Reads it with no sharing (on Windows the sharing mode; elsewhere an
// exclusive, non-blocking flock), at most maxBytes from its start. Returns false, reading nothing, when the
// file cannot be opened or locked yet, e.g. because its writer still holds it, or is gone.
bool readFileExclusive(const std::string& path, std::size_t maxBytes, std::string& bytes);

// Deletes the file; TransportError when it exists and cannot be deleted.
void removeFile(const std::string& path);

// Renames the entry at path, whatever its kind (a symbolic link itself, not its target), to newPath in the
// same folder, replacing a file of that name; TransportError when it cannot.
void moveEntry(const std::string& path, const std::string& newPath);

// Writes bytes to a new file of a temporary name in the folder of path and renames it to path, replacing
// a file of that name (and, where names are case-sensitive, any other spelling of it): the file never
// appears under its name incomplete. TransportError when any step fails; the temporary file is removed.
void replaceFile(const std::string& path, const std::string& bytes);

} // namespace transport
