#pragma once
#include "AceApi.h"
#include "SharedLibrary.h"
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace db {

// One function of the library, called like the function itself; it counts its calls (all threads together),
// so that a measurement can tell which calls an answer makes.
template <typename Fn> class AceFunction {
public:
    template <typename... Args> ace::U32 operator()(Args... args) const
    {
        calls_.fetch_add(1, std::memory_order_relaxed);
        return fn_(args...);
    }
    std::uint64_t calls() const { return calls_.load(std::memory_order_relaxed); }

private:
    friend class AceLibrary;
    Fn fn_ = nullptr;
    mutable std::atomic<std::uint64_t> calls_{0};
};

// The database's client library, loaded at run time, with every function the client engine calls resolved by
// name. A missing library or function is a DbError naming it. The library keeps its handles per connection and
// its last error per thread; check() reads the error on the thread that made the failing call.
class AceLibrary {
public:
    explicit AceLibrary(const std::string& fileName); // throws DbError
    AceLibrary(const AceLibrary&) = delete;
    AceLibrary& operator=(const AceLibrary&) = delete;
    const std::string& fileName() const { return library_.fileName(); }
    // The version the library reports (AdsGetVersion: "major.minor" with its letter and description), or ""
    // when it offers no such function or gives no answer.
    std::string versionText() const;

    // Throws DbError with the library's own message text when rc is not success. `what` names the call for a
    // library that gives no text.
    void check(ace::U32 rc, const char* what) const;

    // The calls made so far through this object, per function, in the order the functions are resolved.
    struct CallCount {
        const char* function;
        std::uint64_t calls;
    };
    std::vector<CallCount> callCounts() const;

    AceFunction<ace::ConnectFn> AdsConnect60;
    AceFunction<ace::HandleFn> AdsDisconnect;
    AceFunction<ace::HandleFn> AdsCloseTable;
    AceFunction<ace::CreateStatementFn> AdsCreateSQLStatement;
    AceFunction<ace::ExecuteDirectFn> AdsExecuteSQLDirect;
    AceFunction<ace::HandleFn> AdsCloseSQLStatement;
    AceFunction<ace::HandleFn> AdsGotoTop;
    AceFunction<ace::SkipFn> AdsSkip;
    AceFunction<ace::FlagFn> AdsAtEOF;
    AceFunction<ace::FlagFn> AdsIsRecordDeleted;
    AceFunction<ace::CountFn> AdsGetRecordNum;
    AceFunction<ace::FlagFn> AdsGetNumFields;
    AceFunction<ace::FieldNameFn> AdsGetFieldName;
    AceFunction<ace::FieldFlagFn> AdsGetFieldType;
    AceFunction<ace::FieldU32Fn> AdsGetFieldLength;
    AceFunction<ace::GetFieldFn> AdsGetField;
    AceFunction<ace::FieldFlagFn> AdsIsNull;
    AceFunction<ace::FieldFlagFn> AdsGetLogical;
    AceFunction<ace::FieldS32Fn> AdsGetJulian;
    AceFunction<ace::FieldS32Fn> AdsGetMilliseconds;
    AceFunction<ace::FieldDoubleFn> AdsGetDouble;
    AceFunction<ace::LastErrorFn> AdsGetLastError;

private:
    template <typename Fn> void resolve(AceFunction<Fn>& fn, const char* name);
    SharedLibrary library_;
    struct Counter {
        const char* function;
        const std::atomic<std::uint64_t>* calls;
    };
    std::vector<Counter> counters_;
};

} // namespace db
