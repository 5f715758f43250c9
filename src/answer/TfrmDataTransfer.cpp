#include "TfrmDataTransfer.h"
#include "Formatting.h"
#include <cstdio>

namespace answer {

namespace {

const char CR = transport::CR;

const char* const MissingFilesText =
    "The Practice is either missing files, or the data path for this practice is not valid on the Practice "
    "Management System!";
const char* const GeneralErrorText = "There was an error processing your query!";

// Doubles every single quotation mark so the text stays one SQL string literal.
std::string sqlQuoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    out += '\'';
    return out;
}

std::string setId(int counter)
{
    char b[16];
    std::snprintf(b, sizeof b, "%04d", counter);
    return b;
}

} // namespace

TfrmDataTransfer::TfrmDataTransfer(platform::Settings settings, std::shared_ptr<db::Engine> engine,
                                   const platform::Clock& clock)
    : settings_(std::move(settings)), clock_(clock), adsConn2(std::move(engine)), tabPra(adsConn2),
      tabPat(adsConn2), tabIns(adsConn2), tabPhy(adsConn2), tabCas(adsConn2)
{
    tabPra.setTableName("mwpra.adt");
    tabPat.setTableName("mwpat.adt");
    tabIns.setTableName("mwins.adt");
    tabPhy.setTableName("mwphy.adt");
}

TfrmDataTransfer::TfrmDataTransfer(const std::string& programPath, std::shared_ptr<db::Engine> engine,
                                   const platform::Clock& clock)
    : TfrmDataTransfer(platform::Settings::forProgram(programPath), std::move(engine), clock)
{
}

TfrmDataTransfer::~TfrmDataTransfer() { closeAll(); }

std::string TfrmDataTransfer::item(std::size_t i) const
{
    return fieldList_ && i < fieldList_->size() ? (*fieldList_)[i] : std::string();
}

std::string TfrmDataTransfer::echoed(std::size_t i) const
{
    return withoutLineBreaks(item(i));
}

std::string TfrmDataTransfer::pat(const char* column) const { return tabPat.fieldByName(column).asString(); }
std::string TfrmDataTransfer::cas(const char* column) const { return tabCas.fieldByName(column).asString(); }
std::string TfrmDataTransfer::ins(const char* column) const { return tabIns.fieldByName(column).asString(); }

void TfrmDataTransfer::closeAll()
{
    for (db::DataSet* ds : {static_cast<db::DataSet*>(&tabIns), static_cast<db::DataSet*>(&tabPhy),
                            static_cast<db::DataSet*>(&tabCas), static_cast<db::DataSet*>(&tabPat),
                            static_cast<db::DataSet*>(&tabPra)})
        if (ds->isOpen())
            ds->close();
    if (adsConn2.isConnected())
        adsConn2.disconnect();
}

void TfrmDataTransfer::AnswerQuery(const transport::FieldList& fieldList, std::string& answer)
{
    fieldList_ = &fieldList;
    header_.clear();
    chartNumber_.clear();
    errorFlag_ = false;
    errorCode_.clear();
    errorText_.clear();
    result_.clear();
    in1Counter_ = 0;
    answer.clear();

    // Data sets and connection are released however this call ends.
    struct CloseGuard {
        TfrmDataTransfer& self;
        ~CloseGuard() { self.closeAll(); }
    } guard{*this};

    bool answered = false;
    std::string failure;
    try {
        const std::string dataPath = settings_.read(platform::Settings::DataPath);
        adsConn2.setConnectPath(platform::joinPath(dataPath, "mwddf.add"));
        adsConn2.setUserName(settings_.practiceUser());
        adsConn2.setPassword(settings_.practicePassword());
        adsConn2.connect();

        chartNumber_ = item(20);
        errorFlag_ = false;

        // Looked for as the engine reaches the practice: in its folder (letter case ignored, as tables are
        // found), or on the database server that the data path names (through this connection).
        if (!adsConn2.fileExists(platform::joinPath(dataPath, "mwpat.adt"))) {
            errorFlag_ = true;
            errorCode_ = "1";
            errorText_ = MissingFilesText;
            throw Stop{};
        }

        tabPra.open();
        tabPra.first();
        buildHeader(tabPra.fieldByName("Practice Name").asString());

        std::string body = buildQrd();

        // The case is read before the patient so that the patient, the guarantor and both insured persons
        // are found in one pass over mwpat; a failed case query is reported where the case is first needed.
        caseFailure_ = nullptr;
        try {
            selectCase();
        } catch (...) {
            caseFailure_ = std::current_exception();
        }
        tabPat.open();
        findPeople();
        if (!moveToPerson(chartNumber_)) {
            errorFlag_ = true;
            errorCode_ = "2";
            errorText_ = "Patient ID Not Found: \"" + chartNumber_ + "\"!";
            throw Stop{};
        }

        body += buildPid();
        body += buildPv1();
        body += buildGt1();
        body += buildInsurance();

        answer = header_ + "MSA|AA|" + echoed(9) + "||||0" + CR + body;
        result_ = transport::DataSentOk;
        answered = true;
    } catch (const Stop&) {
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
    }

    if (!answered) {
        const std::string body = buildQrd();
        if (!errorFlag_) {
            errorFlag_ = true;
            errorCode_ = "1";
            errorText_ = GeneralErrorText + failure;
        }
        // Like the chart number it may quote, the error text goes into the answer without line breaks.
        errorText_ = withoutLineBreaks(errorText_);
        if (header_.empty())
            buildHeader({});
        answer = header_ + "MSA|AE|" + echoed(9) + "|" + errorText_ + "|||" + errorCode_ + CR + body;
        // The row tells what the laboratory reads in MSA-3: the error text up to a field separator in it.
        result_ = errorText_.substr(0, errorText_.find('|'));
    }

    closeAll();
    answer += transport::FS;
    answer += CR;
}

void TfrmDataTransfer::buildHeader(const std::string& practiceName)
{
    header_ = std::string(1, transport::VT) + "MSH|^~\\&|DIZEDIR|" + practiceName + "|LCM|ZERIDUZ|" +
              timeStamp(clock_.now()) + "||ADT^A19|" + echoed(9) + "|P|2.3" + CR;
}

std::string TfrmDataTransfer::buildQrd()
{
    return "QRD|" + timeStamp(clock_.now()) + "|R|I|" + echoed(9) + "|||1^A19|" + withoutLineBreaks(chartNumber_) +
           "|DEM|" + echoed(22) + "||T" + CR;
}

std::string TfrmDataTransfer::buildPid()
{
    std::string s = "PID|1|" + withoutLineBreaks(chartNumber_) + "|||";
    s += pat("Last Name") + "^" + pat("First Name") + "^" + pat("Middle Initial") + "||";

    const db::Field dob = tabPat.fieldByName("Date of Birth");
    if (!dob.isNull()) {
        const db::DateTime d = dob.asDateTime();
        if (d.isValid())
            s += dateStamp(d.year, d.month, d.day);
    }
    s += "|";

    const db::Field sex = tabPat.fieldByName("Sex");
    s += sex.isNull() ? std::string("U") : sex.asString().substr(0, 1);
    s += "|";

    s += "||" + pat("Street 1") + "^" + pat("Street 2") + "^" + pat("City") + "^" + pat("State") + "^" +
         formatZip(pat("Zip Code")) + "||";
    s += formatPhone(pat("Phone 1")) + "|||";

    if (caseFailure_)
        std::rethrow_exception(caseFailure_);

    s += maritalStatusCode(cas("Marital Status")) + "|||";
    s += formatSsn(pat("Social Security Number"));
    s += CR;
    return s;
}

// The patient's current case: the one that sorts last by case number.
void TfrmDataTransfer::selectCase()
{
    tabCas.close();
    tabCas.clearSql();
    tabCas.addSql("SELECT * FROM mwcas WHERE \"Chart Number\" = " + sqlQuoted(chartNumber_) +
                  " ORDER BY \"Case Number\"");
    tabCas.open();
    tabCas.last();
}

// Looks up the chart numbers of the patient, the guarantor and the insured persons of the current case
// together. A case field that cannot be read (no case, a failed query, a missing column) adds no lookup
// here; the error comes where the answer reads that field.
void TfrmDataTransfer::findPeople()
{
    people_.clear();
    people_.emplace_back(chartNumber_, db::DataSet::notFound);
    for (const char* column : {"Guarantor", "Insured #1", "Insured #2"}) {
        std::string chart;
        try {
            if (!caseFailure_)
                chart = cas(column);
        } catch (const std::exception&) {
        }
        if (!chart.empty())
            people_.emplace_back(chart, db::DataSet::notFound);
    }
    std::vector<std::string> charts;
    for (const auto& person : people_)
        charts.push_back(person.first);
    const std::vector<std::size_t> found = tabPat.locateEach("Chart Number", charts);
    for (std::size_t i = 0; i < people_.size(); ++i)
        people_[i].second = found[i];
}

// Makes the patient record of a chart number current, as locate() would; false when there is none.
bool TfrmDataTransfer::moveToPerson(const std::string& chart)
{
    for (const auto& [number, position] : people_) {
        if (number != chart)
            continue;
        if (position == db::DataSet::notFound)
            return false;
        tabPat.moveTo(position);
        return true;
    }
    return tabPat.locate("Chart Number", chart);
}

std::string TfrmDataTransfer::buildPv1()
{
    const std::string provider = cas("Assigned Provider");
    std::string s = "PV1|0001||||||" + provider + "^";
    tabPhy.open();
    const bool found = tabPhy.locate("Code", provider);
    if (found && !provider.empty()) {
        s += tabPhy.fieldByName("Last Name").asString() + "^" + tabPhy.fieldByName("First Name").asString() + "^" +
             tabPhy.fieldByName("Middle Initial").asString() + "^^^|L";
    } else {
        s += "^^^^^|L";
    }
    s += CR;
    return s;
}

std::string TfrmDataTransfer::buildGt1()
{
    const std::string guarantor = cas("Guarantor");
    if (!guarantor.empty() && !moveToPerson(guarantor))
        moveToPerson(chartNumber_);

    std::string s = "GT1|0001||" + pat("Last Name") + "^" + pat("First Name") + "^" + pat("Middle Initial") + "||";
    s += pat("Street 1") + "^" + pat("Street 2") + "^" + pat("City") + "^" + pat("State") + "^" +
         formatZip(pat("Zip Code")) + "|";
    s += formatPhone(pat("Phone 1")) + "|||||";
    s += pat("Chart Number") == chartNumber_ ? "1|" : "5|";
    s += formatSsn(pat("Social Security Number"));
    s += CR;
    return s;
}

std::string TfrmDataTransfer::buildInsurance()
{
    tabIns.open();
    in1Counter_ = 0;

    const std::string carrier1 = cas("Insurance Carrier #1");
    if (carrier1.empty())
        return {};
    // Both carriers are looked up in one pass over mwins. The second carrier's field is read again after the
    // first policy, so that a failure to read it is reported there.
    std::vector<std::string> codes{carrier1};
    try {
        if (const std::string carrier2 = cas("Insurance Carrier #2"); !carrier2.empty())
            codes.push_back(carrier2);
    } catch (const std::exception&) {
    }
    const std::vector<std::size_t> found = tabIns.locateEach("Code", codes);
    if (found[0] == db::DataSet::notFound)
        return {};
    tabIns.moveTo(found[0]);
    std::string s = buildPolicy(1);

    const std::string carrier2 = cas("Insurance Carrier #2");
    if (carrier2.empty())
        return s;
    if (codes.size() > 1 && codes[1] == carrier2) {
        if (found[1] == db::DataSet::notFound)
            return s;
        tabIns.moveTo(found[1]);
    } else if (!tabIns.locate("Code", carrier2)) {
        return s;
    }
    return s + buildPolicy(2);
}

// One IN1 segment and its IN2 for policy 1 or 2 of the current case; the carrier is the current tabIns record.
std::string TfrmDataTransfer::buildPolicy(int policy)
{
    const bool first = policy == 1;
    const std::string carrierCode = cas(first ? "Insurance Carrier #1" : "Insurance Carrier #2");
    const std::string groupNumber = cas(first ? "Group Number #1" : "Group Number #2");
    const std::string insured = cas(first ? "Insured #1" : "Insured #2");

    ++in1Counter_;
    const std::string carrierType = ins("Type");
    std::string s = "IN1|" + setId(in1Counter_) + "|" + echoed(22) + "|" + carrierCode + "|" + ins("Name") + "|";
    s += ins("Street 1") + "^" + ins("Street 2") + "^" + ins("City") + "^" + ins("State") + "^" +
         formatZip(ins("Zip Code")) + "^||";
    s += formatPhone(ins("Phone")) + "|" + groupNumber + "|||||||" + planTypeCode(carrierType) + "|";

    // The remaining case fields of the policy belong to the insured person and are read only for one.
    if (!insured.empty() && moveToPerson(insured)) {
        s += pat("Last Name") + "^" + pat("First Name") + "^" + pat("Middle Initial") + "|";
        const std::string relationship = cas(first ? "Insured Relationship #1" : "Insured Relationship #2");
        s += relationshipCode(relationship, pat("Sex")) + "||";
        s += pat("Street 1") + "^" + pat("Street 2") + "^" + pat("City") + "^" + pat("State") + "^" +
             formatZip(pat("Zip Code")) + "|";
        const bool acceptAssignment =
            tabCas.fieldByName(first ? "Accept Assignment #1" : "Accept Assignment #2").asBoolean();
        s += acceptAssignment ? "Y|" : "N|";
        const std::string otherCarrier = cas(first ? "Insurance Carrier #2" : "Insurance Carrier #1");
        const bool crossover = tabCas.fieldByName("Policy #2 Crossover Claim").asBoolean();
        const bool coordinated = !otherCarrier.empty() && crossover;
        s += coordinated ? "Y|" : "N|";
        s += first ? "Y|||||||||" : "N|||||||||";
        s += isWorkersComp(carrierType) ? "Y|||||" : "N|||||";
        s += cas(first ? "Policy Number #1" : "Policy Number #2") + CR;
        s += "IN2||" + formatSsn(pat("Social Security Number")) + CR;
    } else {
        s += std::string("^^|||^^^^|||||||||||||||||") + CR + "IN2||" + CR;
    }
    return s;
}

} // namespace answer
