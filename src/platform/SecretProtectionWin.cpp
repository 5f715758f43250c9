// Secrets on Windows: the system's data protection (CryptProtectData) for the local machine, so the program can
// read them back under any account of this computer, and only on this computer.
#include "Secrets.h"
#include <windows.h>
#include <wincrypt.h>
#include <string>

namespace platform::secret_system {

namespace {

std::string systemText(DWORD code)
{
    char* buffer = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    std::string text = n && buffer ? std::string(buffer, n) : "error " + std::to_string(code);
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

// The output of the protect functions, freed with LocalFree (and wiped first when it holds clear text).
class Blob {
public:
    DATA_BLOB data{0, nullptr};
    bool wipe = false;
    ~Blob()
    {
        if (!data.pbData)
            return;
        if (wipe)
            SecureZeroMemory(data.pbData, data.cbData);
        LocalFree(data.pbData);
    }
    std::string bytes() const { return std::string(reinterpret_cast<const char*>(data.pbData), data.cbData); }
};

DATA_BLOB input(const std::string& bytes)
{
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return blob;
}

} // namespace

bool protects() { return true; }

std::string protect(const std::string& clear)
{
    DATA_BLOB in = input(clear);
    Blob out;
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr,
                          CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out.data))
        throw SecretError("the value cannot be protected (" + systemText(GetLastError()) + ")");
    return out.bytes();
}

std::string unprotect(const std::string& data)
{
    DATA_BLOB in = input(data);
    Blob out;
    out.wipe = true;
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.data))
        throw SecretError("the protected value cannot be read on this computer (" + systemText(GetLastError()) +
                          "); enter it again in Setup");
    return out.bytes();
}

void restrictToOwner(const std::string&) {}

} // namespace platform::secret_system
