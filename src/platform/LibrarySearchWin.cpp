#include "LibrarySearch.h"
#include <windows.h>

namespace platform {

void restrictLibrarySearch()
{
    // LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32; resolved by name, so the program
    // still starts on a system without the function (it then keeps the system's search order).
    constexpr DWORD applicationAndSystem = 0x00000200 | 0x00000800;
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
        if (auto set = reinterpret_cast<SetDefaultDllDirectoriesFn>(
                reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories"))))
            set(applicationAndSystem);
    }
    // The current folder leaves the search of the functions that still use it.
    SetDllDirectoryW(L"");
}

} // namespace platform
