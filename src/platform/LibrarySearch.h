#pragma once

namespace platform {

// Where the system looks for libraries loaded at run time by a bare name, made safe for the whole process at
// its start: on Windows only the program's own folder and the system folder (never the current folder or the
// folders of PATH, where anybody may have put a library of that name); elsewhere nothing to do, as the system's
// loader never searches the current folder by itself.
void restrictLibrarySearch();

} // namespace platform
