#pragma once
#include "db/Connection.h"
#include "db/DataSet.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "transport/QueryAnswer.h"
#include "transport/SplitFns.h"
#include <exception>
#include <memory>
#include <utility>
#include <vector>
#include <string>

namespace answer {

// The answer builder: one object per query. AnswerQuery reads the practice chosen in the settings
// (DataPath, read at every call), finds the patient named by the query and writes the framed ADT^A19
// answer, or the AE acknowledgement when the query cannot be answered. It connects for the one query,
// only reads, and closes every data set and the connection before it returns, whatever happened.
class TfrmDataTransfer {
public:
    // settings: the program's settings file (DataPath, PracticeUser, PracticePassword of Options).
    // engine: the database engine behind adsConn2. clock: time stamps; must outlive this object.
    TfrmDataTransfer(platform::Settings settings, std::shared_ptr<db::Engine> engine,
                     const platform::Clock& clock = platform::Clock::system());
    // The settings file beside the program file (its extension replaced by .NFO).
    TfrmDataTransfer(const std::string& programPath, std::shared_ptr<db::Engine> engine,
                     const platform::Clock& clock = platform::Clock::system());
    ~TfrmDataTransfer();
    TfrmDataTransfer(const TfrmDataTransfer&) = delete;
    TfrmDataTransfer& operator=(const TfrmDataTransfer&) = delete;

    // fieldList: the request's MSH and QRD items; items 9 (control ID), 20 (chart number) and
    // 22 (department code) are read, a missing item reads as empty. answer receives the whole framed
    // answer (previous content discarded). Every failure ends in the AE answer; nothing is thrown.
    // Fields echoed from the request (control ID, chart number, department code) go into the answer
    // without CR and LF, so the answer's segments are the builder's own.
    void AnswerQuery(const transport::FieldList& fieldList, std::string& answer);
    // The RESULT of the log row for the last answer, as this builder decided it: transport::DataSentOk for
    // the ADT^A19 answer ("AA"), the error text as MSA-3 carries it for the "AE" answer.
    const std::string& result() const { return result_; }

private:
    struct Stop {}; // one of the two stops: the error flag, code and text are already set

    void buildHeader(const std::string& practiceName);
    std::string buildQrd();
    std::string buildPid();
    void selectCase();
    void findPeople();
    bool moveToPerson(const std::string& chart);
    std::string buildPv1();
    std::string buildGt1();
    std::string buildInsurance();
    std::string buildPolicy(int policy);
    std::string item(std::size_t i) const;
    std::string echoed(std::size_t i) const;
    std::string pat(const char* column) const;
    std::string cas(const char* column) const;
    std::string ins(const char* column) const;
    void closeAll();

    platform::Settings settings_;
    const platform::Clock& clock_;

    db::Connection adsConn2;
    db::Table tabPra;
    db::Table tabPat;
    db::Table tabIns;
    db::Table tabPhy;
    db::Query tabCas;

    // Working values of one call.
    const transport::FieldList* fieldList_ = nullptr;
    std::string header_;
    std::string chartNumber_;
    bool errorFlag_ = false;
    std::string errorCode_;
    std::string errorText_;
    std::string result_;
    int in1Counter_ = 0;
    std::exception_ptr caseFailure_;
    // Chart numbers looked up in mwpat and the position of each one's record (notFound when none).
    std::vector<std::pair<std::string, std::size_t>> people_;
};

} // namespace answer
