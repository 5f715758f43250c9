#pragma once
// What the CSV tools share: a field quoted as RFC 4180 quotes it (only when it holds a comma, a quote or a line
// break; bytes otherwise as they are), and standard output that carries the bytes unconverted.
#include <string>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <cstdio>
#endif

namespace csvout {

inline std::string field(const std::string& s)
{
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string q = "\"";
    for (char c : s) {
        if (c == '"')
            q += '"';
        q += c;
    }
    return q + "\"";
}

// Standard output without a CR added before each LF (Windows); nothing to do elsewhere.
inline void binaryStandardOutput()
{
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

} // namespace csvout
