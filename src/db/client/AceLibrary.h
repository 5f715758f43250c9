#pragma once
#include "AceApi.h"
#include "SharedLibrary.h"
#include <string>

namespace db {

// The database's client library, loaded at run time, with every function the client engine calls resolved by
// name. A missing library or function is a DbError naming it. The library keeps its handles per connection and
// its last error per thread; check() reads the error on the thread that made the failing call.
class AceLibrary {
public:
    explicit AceLibrary(const std::string& fileName); // throws DbError
    const std::string& fileName() const { return library_.fileName(); }

    // Throws DbError with the library's own message text when rc is not success. `what` names the call for a
    // library that gives no text.
    void check(ace::U32 rc, const char* what) const;

    ace::ConnectFn AdsConnect60 = nullptr;
    ace::HandleFn AdsDisconnect = nullptr;
    ace::OpenTableFn AdsOpenTable = nullptr;
    ace::HandleFn AdsCloseTable = nullptr;
    ace::CreateStatementFn AdsCreateSQLStatement = nullptr;
    ace::ExecuteDirectFn AdsExecuteSQLDirect = nullptr;
    ace::HandleFn AdsCloseSQLStatement = nullptr;
    ace::HandleFn AdsGotoTop = nullptr;
    ace::SkipFn AdsSkip = nullptr;
    ace::FlagFn AdsAtEOF = nullptr;
    ace::FlagFn AdsIsRecordDeleted = nullptr;
    ace::CountFn AdsGetRecordCount = nullptr;
    ace::CountFn AdsGetRecordNum = nullptr;
    ace::GotoRecordFn AdsGotoRecord = nullptr;
    ace::FlagFn AdsGetNumFields = nullptr;
    ace::FieldNameFn AdsGetFieldName = nullptr;
    ace::FieldFlagFn AdsGetFieldType = nullptr;
    ace::FieldU32Fn AdsGetFieldLength = nullptr;
    ace::GetFieldFn AdsGetField = nullptr;
    ace::FieldFlagFn AdsIsNull = nullptr;
    ace::FieldFlagFn AdsGetLogical = nullptr;
    ace::FieldS32Fn AdsGetJulian = nullptr;
    ace::FieldS32Fn AdsGetMilliseconds = nullptr;
    ace::FieldDoubleFn AdsGetDouble = nullptr;
    ace::LastErrorFn AdsGetLastError = nullptr;

private:
    template <typename Fn> void resolve(Fn& fn, const char* name);
    SharedLibrary library_;
};

} // namespace db
