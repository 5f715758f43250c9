// A library that someone could leave under the client library's name in the current folder or in a folder of
// PATH: as it is loaded, it writes the file that DOVEX_PLANTED_MARKER names, so a test sees whether the program
// ever loaded it. It exports nothing.
#ifdef _WIN32
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        char marker[MAX_PATH];
        const DWORD n = GetEnvironmentVariableA("DOVEX_PLANTED_MARKER", marker, sizeof marker);
        if (n > 0 && n < sizeof marker) {
            HANDLE file = CreateFileA(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE)
                CloseHandle(file);
        }
    }
    return TRUE;
}
#else
#include <cstdio>
#include <cstdlib>

__attribute__((constructor)) static void planted()
{
    if (const char* marker = std::getenv("DOVEX_PLANTED_MARKER")) {
        if (std::FILE* file = std::fopen(marker, "w"))
            std::fclose(file);
    }
}
#endif
