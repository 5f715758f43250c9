// A stand-in client library that turns away every login with its own message, for the error path of a refused
// user or password (the test peer accepts any password). Every function the client engine resolves exists.
#include "db/client/AceApi.h"
#include <cstring>

using namespace db::ace;

namespace {
const char* const Refused = "7078: The user name or password is not valid (stand-in library)";
thread_local U32 lastCode = 0;
U32 fail()
{
    lastCode = 7078;
    return lastCode;
}
} // namespace

#define DOVEX_EXPORT extern "C" __attribute__((visibility("default")))

DOVEX_EXPORT U32 AdsConnect60(U8*, U16, U8*, U8*, U32, Handle* h)
{
    if (h)
        *h = 0;
    return fail();
}
DOVEX_EXPORT U32 AdsGetLastError(U32* code, U8* buffer, U16* length)
{
    *code = lastCode;
    const std::size_t n = std::strlen(Refused) < *length ? std::strlen(Refused) : *length;
    std::memcpy(buffer, Refused, n);
    *length = static_cast<U16>(n);
    return 0;
}
DOVEX_EXPORT U32 AdsDisconnect(Handle) { return 0; }
DOVEX_EXPORT U32 AdsOpenTable(Handle, U8*, U8*, U16, U16, U16, U16, U32, Handle*) { return fail(); }
DOVEX_EXPORT U32 AdsCloseTable(Handle) { return 0; }
DOVEX_EXPORT U32 AdsCreateSQLStatement(Handle, Handle*) { return fail(); }
DOVEX_EXPORT U32 AdsExecuteSQLDirect(Handle, U8*, Handle*) { return fail(); }
DOVEX_EXPORT U32 AdsCloseSQLStatement(Handle) { return 0; }
DOVEX_EXPORT U32 AdsGotoTop(Handle) { return fail(); }
DOVEX_EXPORT U32 AdsSkip(Handle, S32) { return fail(); }
DOVEX_EXPORT U32 AdsAtEOF(Handle, U16*) { return fail(); }
DOVEX_EXPORT U32 AdsIsRecordDeleted(Handle, U16*) { return fail(); }
DOVEX_EXPORT U32 AdsGetRecordCount(Handle, U16, U32*) { return fail(); }
DOVEX_EXPORT U32 AdsGetRecordNum(Handle, U16, U32*) { return fail(); }
DOVEX_EXPORT U32 AdsGotoRecord(Handle, U32) { return fail(); }
DOVEX_EXPORT U32 AdsGetNumFields(Handle, U16*) { return fail(); }
DOVEX_EXPORT U32 AdsGetFieldName(Handle, U16, U8*, U16*) { return fail(); }
DOVEX_EXPORT U32 AdsGetFieldType(Handle, U8*, U16*) { return fail(); }
DOVEX_EXPORT U32 AdsGetFieldLength(Handle, U8*, U32*) { return fail(); }
DOVEX_EXPORT U32 AdsGetField(Handle, U8*, U8*, U32*, U16) { return fail(); }
DOVEX_EXPORT U32 AdsIsNull(Handle, U8*, U16*) { return fail(); }
DOVEX_EXPORT U32 AdsGetLogical(Handle, U8*, U16*) { return fail(); }
DOVEX_EXPORT U32 AdsGetJulian(Handle, U8*, S32*) { return fail(); }
DOVEX_EXPORT U32 AdsGetMilliseconds(Handle, U8*, S32*) { return fail(); }
DOVEX_EXPORT U32 AdsGetDouble(Handle, U8*, double*) { return fail(); }
