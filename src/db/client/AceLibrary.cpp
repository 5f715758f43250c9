/*
 * Loads the client library, resolves each function the engine calls into a counting wrapper, and
 * turns failing return codes into DbError. The constructor must finish resolving before any
 * wrapper is called; each resolve also registers the wrapper's call counter, which callCounts()
 * later reads in that same order. versionText() looks up its one function on demand, so a library
 * without it still loads.
 */
#include "AceLibrary.h"
#include "db/DbError.h"
#include <algorithm>

namespace db {

// A missing symbol throws at once, naming the file and the function; the counter keeps a pointer
// into the member, so the object must not move (copying is deleted).
template <typename Fn> void AceLibrary::resolve(AceFunction<Fn>& fn, const char* name)
{
    void* address = library_.symbol(name);
    if (!address)
        throw DbError("The database client library " + fileName() + " has no function " + name);
    fn.fn_ = reinterpret_cast<Fn>(address);
    counters_.push_back({name, &fn.calls_});
}

AceLibrary::AceLibrary(const std::string& fileName) : library_(fileName)
{
// Member and exported symbol share one spelling, so #name supplies the name looked up.
#define DOVEX_RESOLVE(name) resolve(name, #name)
    DOVEX_RESOLVE(AdsConnect60);
    DOVEX_RESOLVE(AdsDisconnect);
    DOVEX_RESOLVE(AdsCloseTable);
    DOVEX_RESOLVE(AdsCreateSQLStatement);
    DOVEX_RESOLVE(AdsExecuteSQLDirect);
    DOVEX_RESOLVE(AdsCloseSQLStatement);
    DOVEX_RESOLVE(AdsGotoTop);
    DOVEX_RESOLVE(AdsSkip);
    DOVEX_RESOLVE(AdsAtEOF);
    DOVEX_RESOLVE(AdsIsRecordDeleted);
    DOVEX_RESOLVE(AdsGetRecordNum);
    DOVEX_RESOLVE(AdsGetNumFields);
    DOVEX_RESOLVE(AdsGetFieldName);
    DOVEX_RESOLVE(AdsGetFieldType);
    DOVEX_RESOLVE(AdsGetFieldLength);
    DOVEX_RESOLVE(AdsGetField);
    DOVEX_RESOLVE(AdsIsNull);
    DOVEX_RESOLVE(AdsGetLogical);
    DOVEX_RESOLVE(AdsGetJulian);
    DOVEX_RESOLVE(AdsGetMilliseconds);
    DOVEX_RESOLVE(AdsGetDouble);
    DOVEX_RESOLVE(AdsGetLastError);
#undef DOVEX_RESOLVE
}

std::string AceLibrary::versionText() const
{
    const auto getVersion = reinterpret_cast<ace::GetVersionFn>(library_.symbol("AdsGetVersion"));
    if (!getVersion)
        return {};
    ace::U32 major = 0;
    ace::U32 minor = 0;
    ace::U8 letter = 0;
    ace::U8 description[128] = {};
    // One byte less than the buffer, so a terminating zero always remains.
    ace::U16 length = sizeof description - 1;
    if (getVersion(&major, &minor, &letter, description, &length) != 0)
        return {};
    std::string text = std::to_string(major) + "." + std::to_string(minor);
    // Only a printable ASCII letter is appended; e.g. major 2, minor 5, letter 'c' and description
    // "abc  " give "2.5c (abc)".
    if (letter > ' ' && letter < 0x7f)
        text += static_cast<char>(letter);
    std::string about(reinterpret_cast<const char*>(description), std::min<std::size_t>(length, sizeof description - 1));
    if (const auto zero = about.find('\0'); zero != std::string::npos)
        about.resize(zero);
    while (!about.empty() && about.back() == ' ')
        about.pop_back();
    if (!about.empty())
        text += " (" + about + ")";
    return text;
}

std::vector<AceLibrary::CallCount> AceLibrary::callCounts() const
{
    std::vector<CallCount> counts;
    // Relaxed loads give a snapshot; calls made concurrently on other threads may or may not be
    // counted.
    for (const Counter& c : counters_)
        counts.push_back({c.function, c.calls->load(std::memory_order_relaxed)});
    return counts;
}

void AceLibrary::check(ace::U32 rc, const char* what) const
{
    if (rc == 0)
        return;
    ace::U32 code = 0;
    ace::U8 buffer[ace::MaxErrorLength + 1] = {};
    ace::U16 length = ace::MaxErrorLength;
    std::string text;
    if (AdsGetLastError(&code, buffer, &length) == 0) {
        if (length > ace::MaxErrorLength)
            length = ace::MaxErrorLength;
        text.assign(reinterpret_cast<const char*>(buffer), length);
        // The text ends at its terminating zero when the library counts the buffer rather than the text.
        if (const auto zero = text.find('\0'); zero != std::string::npos)
            text.resize(zero);
    }
    // With no message text, the library's error code is shown when nonzero, otherwise the call's
    // own rc.
    if (text.empty())
        text = std::string(what) + " failed with error " + std::to_string(code ? code : rc);
    throw DbError(text);
}

} // namespace db
