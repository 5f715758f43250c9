// A stand-in client library that turns away every login with its own message, for the error path of a refused
// user or password (the test peer accepts any password). Every function the client engine resolves exists.
#include "db/client/AceApi.h"
#include <cstring>

using namespace db::ace;

namespace {
// The message AdsGetLastError copies out. Its leading number is the same 7078 that fail() records,
// so the code and the text agree.
const char* const Refused = "7078: The user name or password is not valid (stand-in library)";
// thread_local, so each calling thread reads the code of its own last failed call. It stays 0 on a
// thread where nothing has failed yet.
thread_local U32 lastCode = 0;
// Records 7078 as this thread's last error and returns it, so every refusing entry point reports
// the same nonzero code that AdsGetLastError then repeats.
U32 fail()
{
    lastCode = 7078;
    return lastCode;
}
} // namespace

#ifdef _WIN32
// Gives each function an unmangled C name that is exported from the library, so the client engine
// can resolve every entry point by its plain name.
#define DOVEX_EXPORT extern "C" __declspec(dllexport)
#else
#define DOVEX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The login always fails. When a handle pointer is given it is set to 0, so the caller never holds
// a connection from this library.
DOVEX_EXPORT U32 DOVEX_ACE_CALL AdsConnect60(U8*, U16, U8*, U8*, U32, Handle* h)
{
    if (h)
        *h = 0;
    return fail();
}
// Copies min(strlen(Refused), *length) bytes and sets *length to that count. For example, a
// 20-byte buffer gets only the first 20 characters. The call itself returns 0, because reading the
// error succeeds.
DOVEX_EXPORT U32 DOVEX_ACE_CALL AdsGetLastError(U32* code, U8* buffer, U16* length)
{
    *code = lastCode;
    const std::size_t n = std::strlen(Refused) < *length ? std::strlen(Refused) : *length;
    std::memcpy(buffer, Refused, n);
    *length = static_cast<U16>(n);
    return 0;
}
// The closing calls succeed without touching lastCode, so the refusal text can still be read after
// cleanup.
DOVEX_EXPORT U32 DOVEX_ACE_CALL AdsDisconnect(Handle) { return 0; }
// Every call that needs an open connection, table or statement fails with 7078 and writes nothing
// to its out-parameters.
DOVEX_EXPORT U32 DOVEX_ACE_CALL AdsOpenTable(Handle, U8*, U8*, U16, U16, U16, U16, U32, Handle*) { return fail(); }
DOVEX_EXPORT U32 DOVEX_ACE_CALL AdsCloseTable(Handle) { return 0; }
DOVEX_EXPORT U32 DOVEX_ACE_CALL AdsCreateSQLStatement(Handle, Handle*) { return fail(); }
DOVEX_EXPORT U32 DOVEX_ACE_CALL AdsExecuteSQLDirect(Handle, U8*, Handle*) { return fail(); }
DOVEX_EXPORT U32 DOVEX_ACE_CALL AdsCloseSQLStatement(Handle) { return 0; }
DOVEX_EXPORT U32 DOVEX_ACE_CALL AdsGotoTop(Handle) { return fail(); }
DOVEX_EXPORT U32 DOVEX_ACE_CALL AdsSkip(Handle, S32) { return fail(); }
DOVEX_EXPORT U32 DOVEX_ACE_CALL AdsAtEOF(Handle, U16*) { return fail(); }
DOVEX_EXPORT U32 DOVEX_ACE_CALL AdsIsRecordDeleted(Handle, U16*) { return fail(); }
DOVEX_EXPORT U32 DOVEX_ACE_CALL AdsGetRecordCount(Handle, U16, U32*) { return fail(); }
DOVEX_EXPORT U32 DOVEX_ACE_CALL AdsGetRecordNum(Handle, U16, U32*) { return fail(); }
DOVEX_EXPORT U32 DOVEX_ACE_CALL AdsGotoRecord(Handle, U32) { return fail(); }
DOVEX_EXPORT U32 DOVEX_ACE_CALL AdsGetNumFields(Handle, U16*) { return fail(); }
DOVEX_EXPORT U32 DOVEX_ACE_CALL AdsGetFieldName(Handle, U16, U8*, U16*) { return fail(); }
DOVEX_EXPORT U32 DOVEX_ACE_CALL AdsGetFieldType(Handle, U8*, U16*) { return fail(); }
DOVEX_EXPORT U32 DOVEX_ACE_CALL AdsGetFieldLength(Handle, U8*, U32*) { return fail(); }
DOVEX_EXPORT U32 DOVEX_ACE_CALL AdsGetField(Handle, U8*, U8*, U32*, U16) { return fail(); }
DOVEX_EXPORT U32 DOVEX_ACE_CALL AdsIsNull(Handle, U8*, U16*) { return fail(); }
DOVEX_EXPORT U32 DOVEX_ACE_CALL AdsGetLogical(Handle, U8*, U16*) { return fail(); }
DOVEX_EXPORT U32 DOVEX_ACE_CALL AdsGetJulian(Handle, U8*, S32*) { return fail(); }
DOVEX_EXPORT U32 DOVEX_ACE_CALL AdsGetMilliseconds(Handle, U8*, S32*) { return fail(); }
DOVEX_EXPORT U32 DOVEX_ACE_CALL AdsGetDouble(Handle, U8*, double*) { return fail(); }
