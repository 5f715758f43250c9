// lockholder FILE MODE READY RELEASE: another program holding a dBase table the Windows way, through the
// Windows API alone. MODE "range:OFFSET:LENGTH" opens FILE shared and locks the byte range exclusively with
// LockFileEx; MODE "nosharing" opens FILE without sharing. Once it holds FILE it creates READY, then holds on
// until RELEASE exists (at most a minute), and ends.
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    const std::string mode = argv[2];
    const bool ranged = mode.rfind("range:", 0) == 0;
    HANDLE file = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, ranged ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "lockholder: cannot open %s (%lu)\n", argv[1], GetLastError());
        return 1;
    }
    if (ranged) {
        const std::string spec = mode.substr(6);
        const unsigned long long offset = std::strtoull(spec.c_str(), nullptr, 0);
        const unsigned long long length = std::strtoull(spec.substr(spec.find(':') + 1).c_str(), nullptr, 0);
        OVERLAPPED ov{};
        ov.Offset = static_cast<DWORD>(offset);
        ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
        if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, static_cast<DWORD>(length),
                        static_cast<DWORD>(length >> 32), &ov)) {
            std::fprintf(stderr, "lockholder: cannot lock (%lu)\n", GetLastError());
            return 1;
        }
    }
    CloseHandle(CreateFileA(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    for (int i = 0; i < 6000 && GetFileAttributesA(argv[4]) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(10);
    CloseHandle(file);
    return 0;
}
