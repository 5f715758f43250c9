#pragma once
// The calls of the database's client library that the client engine makes, declared as our own function
// types and resolved by name when the library is loaded. On 32-bit Windows the library's functions use the
// __stdcall convention; elsewhere the platform's one convention.
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define DOVEX_ACE_CALL __stdcall
#else
#define DOVEX_ACE_CALL
#endif

namespace db::ace {

using U8 = std::uint8_t;
using U16 = std::uint16_t;
using U32 = std::uint32_t;
using S32 = std::int32_t;
using Handle = std::uintptr_t; // a connection, table, statement or cursor handle: pointer-sized

// Server types of a connection.
constexpr U16 LocalServer = 1;
constexpr U16 RemoteServer = 2;
// Table type and character set (of a dictionary's table entries).
constexpr U16 TableAdt = 3;
constexpr U16 CharAnsi = 1;
// Record positions ignore filters.
constexpr U16 IgnoreFilters = 1;
// AdsGetField leaves trailing blanks as stored.
constexpr U16 NoTrim = 0;
// Field type codes the engine maps onto its own column types.
enum FieldType : U16 {
    Logical = 1, Numeric = 2, Date = 3, String = 4, Memo = 5, Binary = 6, Image = 7, VarChar = 8, CompactDate = 9,
    Double = 10, Integer = 11, ShortInt = 12, Time = 13, Timestamp = 14, AutoInc = 15, Raw = 16, CurDouble = 17,
    Money = 18, LongLong = 19, CIString = 20, RowVersion = 21, ModTime = 22, VarCharFox = 23,
    // Not a column type of the vendor's tables; one implementation of the library reports case-insensitive
    // character columns (stored as 20) with this code.
    CIStringAlternative = 25
};
constexpr std::size_t MaxErrorLength = 600;

using ConnectFn = U32(DOVEX_ACE_CALL*)(U8* server, U16 serverTypes, U8* user, U8* password, U32 options,
                                       Handle* connection);
using HandleFn = U32(DOVEX_ACE_CALL*)(Handle handle);
using CreateStatementFn = U32(DOVEX_ACE_CALL*)(Handle connection, Handle* statement);
using ExecuteDirectFn = U32(DOVEX_ACE_CALL*)(Handle statement, U8* sql, Handle* cursor);
using SkipFn = U32(DOVEX_ACE_CALL*)(Handle table, S32 records);
using FlagFn = U32(DOVEX_ACE_CALL*)(Handle table, U16* flag);
using CountFn = U32(DOVEX_ACE_CALL*)(Handle table, U16 filterOption, U32* count);
using GetFieldFn = U32(DOVEX_ACE_CALL*)(Handle table, U8* field, U8* buffer, U32* length, U16 option);
using FieldFlagFn = U32(DOVEX_ACE_CALL*)(Handle table, U8* field, U16* flag);
using FieldS32Fn = U32(DOVEX_ACE_CALL*)(Handle table, U8* field, S32* value);
using FieldDoubleFn = U32(DOVEX_ACE_CALL*)(Handle table, U8* field, double* value);
using FieldU32Fn = U32(DOVEX_ACE_CALL*)(Handle table, U8* field, U32* value);
using FieldNameFn = U32(DOVEX_ACE_CALL*)(Handle table, U16 number, U8* buffer, U16* length);
using LastErrorFn = U32(DOVEX_ACE_CALL*)(U32* code, U8* buffer, U16* length);
using GetVersionFn = U32(DOVEX_ACE_CALL*)(U32* major, U32* minor, U8* letter, U8* description, U16* length);

} // namespace db::ace
