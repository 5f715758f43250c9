#include "log/TransactionLog.h"
#include <exception>
#include <vector>

namespace translog {

namespace {

constexpr const char* Columns[] = {"TRANSTYPE", "RECPORT", "REPPORT", "REQUEST", "RESULT"};
constexpr const char* RequestPadding = "        ";  // eight spaces after every request text

// The lines of a text broken at CR, LF and CR LF; a zero byte ends the text.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    const std::size_t end = std::min(text.find('\0'), text.size());
    std::size_t start = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < end && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < end)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Item n of a text cut at each delimiter: every delimiter ends one item, a delimiter at the very end gives
// no empty last item.
std::string itemOf(const std::string& text, char delimiter, std::size_t n)
{
    std::size_t p = 0, index = 0;
    while (p < text.size()) {
        std::size_t q = text.find(delimiter, p);
        if (q == std::string::npos)
            q = text.size();
        if (index == n)
            return text.substr(p, q - p);
        ++index;
        p = q + 1;
    }
    return {};
}

} // namespace

std::string resultOfAnswer(const std::string& answerText)
{
    const auto lines = linesOf(answerText);
    if (lines.size() < 2)
        return {};
    const std::string& msa = lines[1];
    if (msa.size() >= 6 && msa.compare(4, 2, "AA") == 0)
        return DataSentOk;
    return itemOf(msa, '|', 3);
}

TransactionLog::TransactionLog(platform::Settings settings) : settings_(std::move(settings)) {}

TransactionLog::~TransactionLog() = default;

void TransactionLog::openShared()
{
    dbf::OpenOptions options;
    options.mode = dbf::OpenMode::Shared;
    table_.open(path_, options);
    for (const char* column : Columns)
        if (table_.fieldIndex(column) < 0) {
            table_.close();
            throw dbf::DbfError(path_ + ": the log table has no column " + column);
        }
}

void TransactionLog::open(const std::string& dataFolder)
{
    std::lock_guard lock(mutex_);
    path_ = platform::joinPath(dataFolder, LogFileName);
    openShared();
}

void TransactionLog::close()
{
    std::lock_guard lock(mutex_);
    table_.close();
}

bool TransactionLog::isOpen() const
{
    std::lock_guard lock(mutex_);
    return table_.isOpen();
}

std::string TransactionLog::tablePath() const
{
    std::lock_guard lock(mutex_);
    return path_;
}

void TransactionLog::loadSwitch()
{
    on_ = settings_.read(platform::Settings::Logging, "1") == "1";
}

bool TransactionLog::isOn() const { return on_; }

void TransactionLog::setOn(bool on)
{
    std::lock_guard lock(mutex_);
    settings_.write(platform::Settings::Logging, on ? "1" : "0");
    on_ = on;
}

bool TransactionLog::isOnEnabled() const { return onEnabled_; }
bool TransactionLog::isBusy() const { return busy_; }

bool TransactionLog::tryBeginBusy()
{
    bool expected = false;
    return busy_.compare_exchange_strong(expected, true);
}

void TransactionLog::endBusy() { busy_ = false; }

void TransactionLog::WriteLogRow(const std::string& recPort, const std::string& repPort, const std::string& request,
                                 const std::string& answerText)
{
    WriteLogRow(recPort, repPort, request, answerText, std::string());
}

void TransactionLog::WriteLogRow(const std::string& recPort, const std::string& repPort, const std::string& request,
                                 const std::string& answerText, const std::string& fixedResult)
{
    if (!on_)
        return;
    writeRow(recPort, repPort, request, fixedResult.empty() ? resultOfAnswer(answerText) : fixedResult);
}

TransactionLog::RowWriter TransactionLog::rowWriter()
{
    return [this](const std::string& recPort, const std::string& repPort, const std::string& request,
                  const std::string& answer, const std::string& fixedResult) {
        WriteLogRow(recPort, repPort, request, answer, fixedResult);
    };
}

// A row waiting to be written; its texts are the waiting writer's own, alive until it returns.
struct TransactionLog::Pending {
    const std::string &recPort, &repPort, &request, &result;
    bool done = false;           // written, skipped or failed (guarded by waitingMutex_)
    std::exception_ptr failure;  // why it is not in the table
};

void TransactionLog::writeRow(const std::string& recPort, const std::string& repPort, const std::string& request,
                              const std::string& result)
{
    Pending row{recPort, repPort, request, result, false, nullptr};
    {
        std::lock_guard waiting(waitingMutex_);
        waiting_.push_back(&row);
    }
    // Whoever holds the table writes every row waiting by then; a writer whose row went with an earlier
    // writer's finds it done.
    std::lock_guard lock(mutex_);
    bool done = false;
    {
        std::lock_guard waiting(waitingMutex_);
        done = row.done;
    }
    if (!done)
        writeWaiting();
    if (row.failure)
        std::rethrow_exception(row.failure);
}

void TransactionLog::writeWaiting()
{
    std::vector<Pending*> rows;
    {
        std::lock_guard waiting(waitingMutex_);
        rows.swap(waiting_);
    }
    std::exception_ptr failure;
    try {
        if (on_) {  // else switched off while these writers waited: nothing is written
            if (!table_.isOpen())
                throw dbf::DbfError((path_.empty() ? std::string(LogFileName) : path_) + ": the log table is not open");
            // One transfer type for the rows written together: they are written at the same moment.
            const std::string transType =
                settings_.read(platform::Settings::TransferType, "").substr(0, TransTypeWidth);
            std::vector<dbf::Row> table;
            table.reserve(rows.size());
            for (const Pending* p : rows) {
                dbf::Row row = table_.blankRow();
                auto put = [&](const char* column, std::string text) {
                    row[static_cast<std::size_t>(table_.fieldIndex(column))] = dbf::Value::text(std::move(text));
                };
                put("TRANSTYPE", transType);
                put("RECPORT", p->recPort.substr(0, PortWidth));
                put("REPPORT", p->repPort.substr(0, PortWidth));
                put("REQUEST", p->request + RequestPadding);
                put("RESULT", p->result.substr(0, ResultWidth));
                table.push_back(std::move(row));
            }
            table_.appendRows(table);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    std::lock_guard waiting(waitingMutex_);
    for (Pending* p : rows) {
        p->failure = failure;
        p->done = true;
    }
}

bool TransactionLog::Delete(const std::function<void()>& afterDone)
{
    if (!tryBeginBusy())
        return false;
    onEnabled_ = false;
    std::exception_ptr failure;
    {
        std::lock_guard lock(mutex_);
        try {
            if (!table_.isOpen())
                openShared();
            for (dbf::RecordNumber r : table_.liveRecords())
                table_.markDeleted(r);
            table_.close();
            dbf::OpenOptions exclusive;
            exclusive.mode = dbf::OpenMode::Exclusive;
            table_.open(path_, exclusive);
            table_.pack();
            table_.close();
            openShared();
        } catch (...) {
            failure = std::current_exception();
            // Whatever step failed, the log goes back to shared use so logging, viewing and later
            // deletes keep working.
            try {
                if (!table_.isOpen() || table_.options().mode != dbf::OpenMode::Shared) {
                    table_.close();
                    openShared();
                }
            } catch (...) {
            }
        }
    }
    onEnabled_ = true;
    if (failure) {
        endBusy();
        std::rethrow_exception(failure);
    }
    try {
        if (afterDone)
            afterDone();
    } catch (...) {
        endBusy();
        throw;
    }
    endBusy();
    return true;
}

} // namespace translog
