#include "NativeEngine.h"
#include "AdtTable.h"
#include "DbError.h"
#include "SqlSelect.h"
#include "TableIndex.h"
#include "ValueOrder.h"
#include "platform/FsPath.h"
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace db {

namespace fs = std::filesystem;

namespace {

// Records are read in windows of this many bytes: large enough that a scan costs few reads, small enough
// to stay in the processor's caches and to leave the page cache to the system.
constexpr std::size_t windowBytes = 256 * 1024;

bool allZero(const char* p, std::size_t n)
{
    return std::all_of(p, p + n, [](char b) { return b == 0; });
}

// A text as a Character field of a given length holds it, compared with stored fields where they lie. A
// field equals the text when its bytes are the text followed by blanks only, compared byte for byte, or
// ignoring the letter case of ASCII letters; 8-bit bytes are compared as they are. A NULL field (stored as
// zero bytes) equals the empty text when nullIsEmpty (as a lookup sees it), nothing otherwise (as SQL sees
// it). A text longer than the field, or with trailing blanks of its own, equals no field.
class StoredText {
public:
    StoredText(const std::string& text, std::size_t length, bool ignoreCase, bool nullIsEmpty)
        : length_(length), ignoreCase_(ignoreCase), possible_(text.size() <= length && (text.empty() || text.back() != ' ')),
          nullMatches_(nullIsEmpty && text.empty())
    {
        if (!possible_)
            return;
        image_ = text;
        image_.resize(length, ' ');
        if (ignoreCase)
            for (char& c : image_)
                c = static_cast<char>(foldCase(static_cast<unsigned char>(c)));
        if (length_ >= sizeof head_)
            std::memcpy(&head_, image_.data(), sizeof head_);
    }

    // Whether the field at p holds the text. Most fields differ in their first eight bytes, compared at once.
    bool equals(const char* p) const
    {
        if (!possible_)
            return false;
        if (ignoreCase_) {
            for (std::size_t k = 0; k < length_; ++k)
                if (static_cast<char>(foldCase(static_cast<unsigned char>(p[k]))) != image_[k])
                    return nullMatches_ && allZero(p, length_);
            return true;
        }
        if (length_ >= sizeof head_) {
            std::uint64_t head;
            std::memcpy(&head, p, sizeof head);
            if (head != head_)
                return nullMatches_ && allZero(p, length_);
            return std::memcmp(p + sizeof head, image_.data() + sizeof head, length_ - sizeof head) == 0;
        }
        return std::memcmp(p, image_.data(), length_) == 0 || (nullMatches_ && allZero(p, length_));
    }

private:
    std::string image_; // the text followed by blanks to the field's length (letters folded when ignoring case)
    std::size_t length_;
    bool ignoreCase_;
    bool possible_;
    bool nullMatches_;
    std::uint64_t head_ = 0; // the image's first eight bytes
};

// The memory of a cursor's window (at most windowBytes). Full-sized windows that cursors have finished with
// are kept, a few for the whole process, and the one given back last is handed out first: it is the likeliest
// to be in the processor's cache still, whichever thread the next answer runs on, and an answer opening
// several tables does not allocate, fault in and clear a fresh window for each. Only the memory is used
// again: a window's records are always read from the file before they are looked at, and how many it holds is
// counted anew at every read.
class WindowMemory {
public:
    explicit WindowMemory(std::size_t bytes) : full_(bytes > windowBytes / 2)
    {
        if (full_) {
            fullWindow_ = Spares::instance().take();
            if (!fullWindow_)
                fullWindow_ = FullWindow::allocate();
            data_ = fullWindow_.get();
        } else {
            small_.reset(new char[std::max<std::size_t>(bytes, 1)]);
            data_ = small_.get();
        }
    }
    ~WindowMemory()
    {
        if (full_)
            Spares::instance().give(std::move(fullWindow_));
    }
    WindowMemory(const WindowMemory&) = delete;
    WindowMemory& operator=(const WindowMemory&) = delete;

    char* data() const { return data_; }

private:
    // Full windows come from the system's pages rather than the heap and go back to it when they are not
    // kept: under many answers at once, windows freed into the heap of one thread and taken from that of
    // another made the process's memory grow.
    struct FullWindow {
        struct Release {
            void operator()(char* p) const
            {
#ifdef _WIN32
                VirtualFree(p, 0, MEM_RELEASE);
#else
                munmap(p, windowBytes);
#endif
            }
        };
        using Ptr = std::unique_ptr<char[], Release>;
        static Ptr allocate()
        {
#ifdef _WIN32
            void* p = VirtualAlloc(nullptr, windowBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
            if (!p)
                throw std::bad_alloc();
#else
            void* p = mmap(nullptr, windowBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                throw std::bad_alloc();
#endif
            return Ptr(static_cast<char*>(p));
        }
    };

    class Spares {
    public:
        // Never destroyed: cursors of threads that outlive the program's static objects may still give back.
        static Spares& instance()
        {
            static Spares* const spares = new Spares;
            return *spares;
        }
        FullWindow::Ptr take()
        {
            std::lock_guard lock(mutex_);
            if (count_ == 0)
                return nullptr;
            return std::move(windows_[--count_]);
        }
        // Keeps the window if there is room; otherwise it is released on return.
        void give(FullWindow::Ptr window)
        {
            std::lock_guard lock(mutex_);
            if (count_ < kept)
                windows_[count_++] = std::move(window);
        }

    private:
        static constexpr std::size_t kept = 16; // 4 MiB
        std::mutex mutex_;
        FullWindow::Ptr windows_[kept];
        std::size_t count_ = 0;
    };
    bool full_;
    FullWindow::Ptr fullWindow_;
    std::unique_ptr<char[]> small_;
    char* data_ = nullptr;
};

// Tables of at least this many bytes are scanned by two threads when a query compares one Character field.
constexpr std::uint64_t splitBytes = 4 * 1024 * 1024;

// One thread of this process that scans part of a long table while the thread of the query scans the
// rest, so that a query arriving while the processor has a core to spare takes about half the time. It
// helps one query at a time: while it is busy, other queries scan alone, as they do where it cannot be
// started.
class ScanHelper {
public:
    // Hands `task` to the helper when `wanted` and the helper is free; the destructor waits for the task.
    class Run {
    public:
        Run(bool wanted, std::function<void()> task)
        {
            if (!wanted)
                return;
            helper_ = ScanHelper::instance();
            if (helper_ && !helper_->tryStart(std::move(task), ticket_))
                helper_ = nullptr;
        }
        ~Run() { wait(); }
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;
        bool started() const { return helper_ != nullptr; }
        void wait()
        {
            if (helper_)
                helper_->waitFor(ticket_);
            helper_ = nullptr;
        }

    private:
        ScanHelper* helper_ = nullptr;
        std::uint64_t ticket_ = 0;
    };

private:
    // The helper for the whole process, started at the first long scan; null where no thread can be started
    // or the system has a single core. It is never destroyed: it waits for work until the process ends.
    static ScanHelper* instance()
    {
        static ScanHelper* const helper = []() -> ScanHelper* {
            if (std::thread::hardware_concurrency() < 2)
                return nullptr;
            auto* h = new ScanHelper;
            try {
                std::thread([h] { h->serve(); }).detach();
            } catch (const std::system_error&) {
                delete h;
                return nullptr;
            }
            return h;
        }();
        return helper;
    }

    bool tryStart(std::function<void()> task, std::uint64_t& ticket)
    {
        std::lock_guard lock(mutex_);
        if (busy_)
            return false;
        busy_ = true;
        task_ = std::move(task);
        ticket = ++started_;
        changed_.notify_all();
        return true;
    }

    // Until the task with this ticket has finished.
    void waitFor(std::uint64_t ticket)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return finished_ >= ticket; });
    }

    void serve()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return static_cast<bool>(task_); });
                task = std::move(task_);
                task_ = nullptr;
            }
            task(); // catches what it throws
            {
                std::lock_guard lock(mutex_);
                busy_ = false;
                ++finished_;
            }
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_ = false;
    std::function<void()> task_;
    std::uint64_t started_ = 0, finished_ = 0;
};

// Live records of a table in natural order. Records are read in windows of many at a time, and the table is
// scanned only as far as the caller has asked, so a lookup reads the file once. Records that lookups found
// are kept while the cursor lives, so reading them after the scan has moved on reads nothing again.
class TableCursor : public Cursor {
public:
    explicit TableCursor(std::shared_ptr<AdtTableFile> file)
        : file_(std::move(file)),
          recordLength_(file_->layout().recordLength),
          slotCount_(file_->layout().slotCount),
          windowRecords_(static_cast<std::size_t>(std::min<std::uint64_t>(
              std::max<std::size_t>(1, windowBytes / recordLength_), std::max<std::uint64_t>(1, slotCount_)))),
          window_(windowRecords_ * recordLength_)
    {
    }

    const std::vector<ColumnInfo>& columns() const override { return file_->layout().infos; }

    std::size_t rowCount() const override
    {
        while (scanned_ < slotCount_)
            scanMore();
        return liveCount();
    }

    bool hasRow(std::size_t row) const override
    {
        if (placedSlot(row))
            return true;
        while (liveCount() <= row && scanned_ < slotCount_)
            scanMore();
        return row < liveCount();
    }

    Value value(std::size_t row, std::size_t column) const override
    {
        if (!hasRow(row))
            throw DbError(file_->name() + ": no record " + std::to_string(row + 1));
        if (column >= columns().size())
            throw DbError(file_->name() + ": no column " + std::to_string(column + 1));
        const std::optional<std::uint64_t> placed = placedSlot(row);
        const std::uint64_t slot = placed ? *placed : slotOf(row);
        return file_->decode(record(slot), column, slot + 1);
    }

    bool findTexts(std::size_t column, const std::vector<std::string>& texts, std::size_t from,
                   std::vector<std::size_t>& rows) const override
    {
        if (column >= columns().size() || !comparesStoredText(column))
            return false;
        if (from == 0 && scanned_ == 0 && findThroughIndex(column, texts, rows))
            return true;
        // A lookup compares the text as presented, letter case included, whatever the column's type.
        const AdtLayout::Column& c = file_->layout().columns[column];
        std::vector<StoredText> wanted;
        wanted.reserve(texts.size());
        for (const std::string& text : texts)
            wanted.emplace_back(text, c.length, false, true);
        rows.assign(texts.size(), notFound);
        std::size_t open = texts.size();
        auto look = [&](std::size_t row, std::uint64_t slot, const char* rec) {
            bool kept = false;
            for (std::size_t i = 0; i < wanted.size(); ++i) {
                if (rows[i] != notFound || !wanted[i].equals(rec + c.offset))
                    continue;
                rows[i] = row;
                --open;
                if (!kept)
                    keep(slot, rec);
                kept = true;
            }
        };
        // Rows scanned before are read where they are; then the scan goes on a window at a time, each new
        // live record looked at in the window just read.
        for (std::size_t row = from; open > 0 && row < liveCount(); ++row) {
            const std::uint64_t slot = slotOf(row);
            look(row, slot, record(slot));
        }
        while (open > 0 && scanned_ < slotCount_) {
            const std::uint64_t firstSlot = scanned_;
            std::size_t row = liveCount();
            scanMore();
            const char* rec = window_.data();
            for (std::uint64_t slot = firstSlot; open > 0 && slot < scanned_; ++slot, rec += recordLength_) {
                if (AdtTableFile::isDeleted(rec))
                    continue;
                if (row >= from)
                    look(row, slot, rec);
                ++row;
            }
        }
        for (std::size_t& r : rows)
            if (r == notFound)
                r = std::max(from, liveCount()); // the scan went to the end: the row count
        return true;
    }

    bool comparesStoredText(std::size_t column) const
    {
        const ColumnType t = columns()[column].type;
        return t == ColumnType::Character || t == ColumnType::CICharacter;
    }

    // Calls visit(record bytes, record number) for each live record in natural order, a window at a time,
    // without keeping anything of the scan.
    template <class Visit>
    void forEachLive(Visit visit) const
    {
        forEachLive(0, slotCount_, visit);
    }

    // The same for the record slots from `begin` up to `end` (0-based, end excluded).
    template <class Visit>
    void forEachLive(std::uint64_t begin, std::uint64_t end, Visit visit) const
    {
        const std::size_t len = recordLength_;
        end = std::min(end, slotCount_);
        for (std::uint64_t first = begin; first < end; first += windowCount_) {
            load(first);
            if (windowCount_ == 0)
                break; // the file became shorter: what is left is what there is
            const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(windowCount_, end - first));
            const char* rec = window_.data();
            for (std::size_t i = 0; i < count; ++i, rec += len)
                if (!AdtTableFile::isDeleted(rec))
                    visit(rec, first + i + 1);
        }
    }

private:
    static constexpr std::size_t notFound = static_cast<std::size_t>(-1);
    // Longest list of deleted records walked to number the rows an index finds; beyond it the table is read.
    static constexpr std::size_t deletedListed = 4096;

    // Finds each text through the table's index before any record is scanned. Every candidate is read and
    // kept only if it is live and holds the text as the scan compares it; the lowest record number is the
    // first in natural order. Its row is its record number less the deleted records before it, as the
    // header's list of deleted records gives them (checked record by record). False, and the table is read
    // instead, when there is no usable index, a text cannot be sought through it or is not confirmed, or the
    // list of deleted records cannot be trusted.
    bool findThroughIndex(std::size_t column, const std::vector<std::string>& texts, std::vector<std::size_t>& rows) const
    {
        const auto index = TableIndex::open(*file_, column);
        if (!index)
            return false;
        const auto deleted = file_->deletedSlots(deletedListed);
        if (!deleted)
            return false;
        const AdtLayout::Column& c = file_->layout().columns[column];
        std::vector<std::pair<std::uint64_t, std::string>> found;
        std::string rec;
        for (const std::string& text : texts) {
            const auto candidates = index->candidates(text);
            if (!candidates)
                return false;
            const StoredText wanted(text, c.length, false, true);
            bool confirmed = false;
            for (const std::uint32_t number : *candidates) {
                if (number > slotCount_ || file_->readRecords(number - 1, 1, rec) != 1)
                    return false;
                if (!AdtTableFile::isDeleted(rec.data()) && wanted.equals(rec.data() + c.offset)) {
                    found.emplace_back(number - 1, rec);
                    confirmed = true;
                    break;
                }
            }
            if (!confirmed)
                return false;
        }
        rows.clear();
        for (const auto& [slot, bytes] : found) {
            const auto before = std::lower_bound(deleted->begin(), deleted->end(), slot) - deleted->begin();
            const auto row = static_cast<std::size_t>(slot - static_cast<std::uint64_t>(before));
            keep(slot, bytes.data());
            if (!placedSlot(row))
                placed_.emplace_back(row, slot);
            rows.push_back(row);
        }
        return true;
    }

    // The slot of a row that an index lookup found, if it is one.
    std::optional<std::uint64_t> placedSlot(std::size_t row) const
    {
        for (const auto& [r, slot] : placed_)
            if (r == row)
                return slot;
        return std::nullopt;
    }

    // Rows that an index lookup numbered must be where the scan finds them: the list of deleted records they
    // were numbered by did not match the records if not (a program is changing the table, or it is damaged).
    void checkPlaced() const
    {
        for (const auto& [row, slot] : placed_)
            if ((slot < scanned_ || row < liveCount()) && (row >= liveCount() || slotOf(row) != slot))
                throw DbError(file_->name() + ": the list of deleted records does not match the records (the table "
                                              "is being changed or is damaged)");
    }

    void load(std::uint64_t first) const
    {
        const std::size_t got = file_->readRecords(first, windowRecords_, window_.data());
        if (got == 0) {
            windowCount_ = 0;
            return;
        }
        windowFirst_ = first;
        windowCount_ = got;
    }

    void keep(std::uint64_t slot, const char* rec) const
    {
        for (const auto& k : kept_)
            if (k.first == slot)
                return;
        kept_.emplace_back(slot, std::string(rec, recordLength_));
    }

    const char* record(std::uint64_t slot) const
    {
        if (slot >= windowFirst_ && slot < windowFirst_ + windowCount_)
            return window_.data() + (slot - windowFirst_) * recordLength_;
        for (const auto& k : kept_)
            if (k.first == slot)
                return k.second.data();
        load(slot);
        if (windowCount_ == 0)
            throw DbError(file_->name() + ": record " + std::to_string(slot + 1) +
                          " can no longer be read; the file became shorter while it was open");
        return window_.data();
    }

    // Reads the next window of the scan and notes its deleted records.
    void scanMore() const
    {
        load(scanned_);
        if (windowCount_ == 0 || windowFirst_ != scanned_) {
            slotCount_ = scanned_; // the file became shorter: what is left is what there is
            return;
        }
        const char* rec = window_.data();
        for (std::size_t i = 0; i < windowCount_; ++i, rec += recordLength_)
            if (AdtTableFile::isDeleted(rec))
                deleted_.push_back(scanned_ + i);
        scanned_ += windowCount_;
        checkPlaced();
    }

    // Live records among the slots scanned so far.
    std::size_t liveCount() const { return static_cast<std::size_t>(scanned_ - deleted_.size()); }

    // The slot of a live record scanned already: its row plus the deleted slots before it, found as the
    // first deleted slot d (the j-th) with d - j > row.
    std::uint64_t slotOf(std::size_t row) const
    {
        std::size_t lo = 0, hi = deleted_.size();
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (deleted_[mid] - mid <= row)
                lo = mid + 1;
            else
                hi = mid;
        }
        return row + lo;
    }

    std::shared_ptr<AdtTableFile> file_;
    std::size_t recordLength_;
    mutable std::uint64_t slotCount_;
    std::size_t windowRecords_;
    WindowMemory window_;
    mutable std::uint64_t scanned_ = 0;
    mutable std::vector<std::uint64_t> deleted_; // deleted slots among those scanned, in order
    mutable std::uint64_t windowFirst_ = 0;
    mutable std::size_t windowCount_ = 0;
    mutable std::vector<std::pair<std::uint64_t, std::string>> kept_;
    mutable std::vector<std::pair<std::size_t, std::uint64_t>> placed_; // rows an index lookup found: row, slot
};

// The rows of a query: copies of the selected records, in the query's order.
class QueryCursor : public Cursor {
public:
    QueryCursor(std::shared_ptr<AdtTableFile> file, std::vector<std::string> records,
                std::vector<std::uint64_t> recordNumbers)
        : file_(std::move(file)), records_(std::move(records)), recordNumbers_(std::move(recordNumbers))
    {
    }
    const std::vector<ColumnInfo>& columns() const override { return file_->layout().infos; }
    std::size_t rowCount() const override { return records_.size(); }
    Value value(std::size_t row, std::size_t column) const override
    {
        if (row >= records_.size())
            throw DbError(file_->name() + ": no row " + std::to_string(row + 1) + " in the query result");
        if (column >= columns().size())
            throw DbError(file_->name() + ": no column " + std::to_string(column + 1));
        return file_->decode(records_[row].data(), column, recordNumbers_[row]);
    }

private:
    std::shared_ptr<AdtTableFile> file_;
    std::vector<std::string> records_;
    std::vector<std::uint64_t> recordNumbers_;
};

std::size_t findColumn(const AdtTableFile& file, const std::string& name)
{
    const auto& cols = file.layout().infos;
    for (std::size_t i = 0; i < cols.size(); ++i)
        if (compareBytes(cols[i].name, name, true) == 0)
            return i;
    throw DbError("Column not found: " + name + " (" + file.name() + ")");
}

// The WHERE test: whether a stored value equals the literal, compared as the column's type compares.
class Condition {
public:
    Condition(const AdtTableFile& file, const SqlSelect::Condition& c) : column_(findColumn(file, c.column))
    {
        const ColumnInfo& info = file.layout().infos[column_];
        type_ = info.type;
        switch (type_) {
        case ColumnType::Character:
        case ColumnType::CICharacter:
            text_ = rtrim(c.value.text);
            isText_ = true;
            stored_.emplace(text_, file.layout().columns[column_].length, type_ == ColumnType::CICharacter, false);
            offset_ = file.layout().columns[column_].offset;
            break;
        case ColumnType::Memo:
            text_ = rtrim(c.value.text);
            isText_ = true;
            break;
        case ColumnType::Numeric:
        case ColumnType::Double:
        case ColumnType::CurDouble:
        case ColumnType::Integer:
        case ColumnType::ShortInt:
        case ColumnType::AutoInc:
        case ColumnType::Money: {
            char* end = nullptr;
            number_ = std::strtod(c.value.text.c_str(), &end);
            if (c.value.text.empty() || *end != '\0')
                throw DbError("Unsupported SQL statement (the value '" + c.value.text + "' is not a number, but " +
                              info.name + " is a numeric column)");
            break;
        }
        default:
            throw DbError("Unsupported SQL statement (comparing the column " + info.name + " is not supported)");
        }
    }

    // Whether a record's stored value equals the literal. Character fields and fixed-width numbers are
    // compared where they lie in the record; numeric text and memos are decoded first.
    bool matches(const AdtTableFile& file, const char* record, std::uint64_t recordNumber) const
    {
        switch (type_) {
        case ColumnType::Character:
        case ColumnType::CICharacter:
            return stored_->equals(record + offset_);
        case ColumnType::Double:
        case ColumnType::CurDouble:
        case ColumnType::Integer:
        case ColumnType::ShortInt:
        case ColumnType::AutoInc:
        case ColumnType::Money: {
            double x = 0;
            return file.storedNumber(record, column_, x) && x == number_;
        }
        default:
            return matches(file.decode(record, column_, recordNumber));
        }
    }

private:
    bool matches(const Value& v) const
    {
        if (v.isNull())
            return false;
        if (isText_)
            return compareBytes(rtrim(v.bytes), text_, type_ == ColumnType::CICharacter) == 0;
        double x = v.kind == Value::Kind::Double ? v.number
                   : v.kind == Value::Kind::Money ? static_cast<double>(v.integer) / 10000.0
                                                  : static_cast<double>(v.integer);
        return x == number_;
    }

public:
    // For a Character column, the literal as the field stores it, and the field's place in the record.
    const StoredText* storedText() const { return stored_ ? &*stored_ : nullptr; }
    std::size_t offset() const { return offset_; }
    std::size_t column() const { return column_; }
    const std::string& text() const { return text_; } // a Character literal without its trailing blanks

private:
    std::size_t column_;
    std::optional<StoredText> stored_;
    std::size_t offset_ = 0;
    ColumnType type_ = ColumnType::Character;
    bool isText_ = false;
    std::string text_;
    double number_ = 0;
};

class NativeSession : public Session {
public:
    explicit NativeSession(fs::path folder) : folder_(std::move(folder)) { ++open_; }
    ~NativeSession() override { --open_; }
    NativeSession(const NativeSession&) = delete;
    NativeSession& operator=(const NativeSession&) = delete;

    std::unique_ptr<Cursor> openTable(const std::string& fileName) override
    {
        return std::make_unique<TableCursor>(openFile(fileName));
    }

    std::unique_ptr<Cursor> openQuery(const std::string& sql) override
    {
        const SqlSelect select = SqlSelect::parse(sql);
        auto file = openFile(select.table);
        std::optional<Condition> where;
        if (select.where)
            where.emplace(*file, *select.where);
        std::vector<std::size_t> orderColumns;
        for (const auto& item : select.orderBy)
            orderColumns.push_back(findColumn(*file, item.column));

        // Only the records that match are copied and only their sort columns decoded.
        TableCursor table(file);
        std::vector<std::string> records;
        std::vector<std::uint64_t> numbers;
        std::vector<std::vector<Value>> keys;
        const std::size_t len = file->layout().recordLength;
        auto take = [&](const char* rec, std::uint64_t number) {
            records.emplace_back(rec, len);
            numbers.push_back(number);
            std::vector<Value> k;
            for (std::size_t c : orderColumns)
                k.push_back(file->decode(rec, c, number));
            keys.push_back(std::move(k));
        };
        if (where && where->storedText() && selectThroughIndex(*file, *where, take)) {
            // Found through the table's index, each record read and confirmed.
        } else if (const StoredText* text = where ? where->storedText() : nullptr) {
            // The usual query: one Character field compared in place, record after record. While no other
            // session is open (no other answer is being built, so a core is likely idle), the second half
            // of a long table is scanned meanwhile by the helper thread when it is free; its matches follow
            // those of the first half, so the rows come in natural order either way. Under load every query
            // scans alone, which serves many at once best.
            const std::size_t offset = where->offset();
            const std::uint64_t slots = file->layout().slotCount;
            const bool alone = open_.load() == 1;
            const std::uint64_t half = alone && slots * len >= splitBytes ? slots / 2 : slots;
            struct {
                std::vector<std::string> records;
                std::vector<std::uint64_t> numbers;
                std::exception_ptr failure;
            } secondHalf;
            ScanHelper::Run helper(half < slots, [&] {
                try {
                    TableCursor part(file);
                    part.forEachLive(half, slots, [&](const char* rec, std::uint64_t number) {
                        if (text->equals(rec + offset)) {
                            secondHalf.records.emplace_back(rec, len);
                            secondHalf.numbers.push_back(number);
                        }
                    });
                } catch (...) {
                    secondHalf.failure = std::current_exception();
                }
            });
            table.forEachLive(0, helper.started() ? half : slots, [&](const char* rec, std::uint64_t number) {
                if (text->equals(rec + offset))
                    take(rec, number);
            });
            if (helper.started()) {
                helper.wait();
                if (secondHalf.failure)
                    std::rethrow_exception(secondHalf.failure);
                for (std::size_t i = 0; i < secondHalf.records.size(); ++i)
                    take(secondHalf.records[i].data(), secondHalf.numbers[i]);
            }
        } else {
            table.forEachLive([&](const char* rec, std::uint64_t number) {
                if (!where || where->matches(*file, rec, number))
                    take(rec, number);
            });
        }
        if (!orderColumns.empty()) {
            const auto& infos = file->layout().infos;
            std::vector<ColumnType> types;
            std::vector<bool> descending;
            for (std::size_t i = 0; i < orderColumns.size(); ++i) {
                types.push_back(infos[orderColumns[i]].type);
                descending.push_back(select.orderBy[i].descending);
            }
            std::vector<std::string> sorted;
            std::vector<std::uint64_t> sortedNumbers;
            sorted.reserve(records.size());
            for (std::size_t i : sortedOrder(keys, types, descending)) {
                sorted.push_back(std::move(records[i]));
                sortedNumbers.push_back(numbers[i]);
            }
            records = std::move(sorted);
            numbers = std::move(sortedNumbers);
        }
        return std::make_unique<QueryCursor>(file, std::move(records), std::move(numbers));
    }

private:
    // The records of a WHERE on one Character column found through the table's index: every candidate is
    // read and taken, in natural order, only if it is live and matches as the scan would match it. False when
    // the table must be read instead: no usable index, a literal that cannot be sought through it, nothing
    // confirmed (an index that misses a record it should list costs a scan, never a row).
    template <class Take>
    static bool selectThroughIndex(const AdtTableFile& file, const Condition& where, Take& take)
    {
        const auto index = TableIndex::open(file, where.column());
        if (!index)
            return false;
        const auto candidates = index->candidates(where.text());
        if (!candidates)
            return false;
        std::vector<std::pair<std::string, std::uint64_t>> found;
        std::string rec;
        for (const std::uint32_t number : *candidates) {
            if (file.readRecords(number - 1, 1, rec) != 1)
                return false;
            if (!AdtTableFile::isDeleted(rec.data()) && where.matches(file, rec.data(), number))
                found.emplace_back(rec, number);
        }
        if (found.empty())
            return false;
        for (const auto& [bytes, number] : found)
            take(bytes.data(), number);
        return true;
    }

    std::shared_ptr<AdtTableFile> openFile(const std::string& tableName)
    {
        if (tableName.empty())
            throw DbError("No table name given");
        std::string fileName = tableName;
        if (!platform::fsPath(fileName).has_extension())
            fileName += ".adt";
        const fs::path path = findFile(folder_, fileName);
        std::error_code ec;
        if (!fs::exists(path, ec))
            throw DbError("Table not found: " + displayPath(path));
        return std::make_shared<AdtTableFile>(path);
    }

    fs::path folder_;
    static inline std::atomic<int> open_{0}; // sessions of this engine open in the process
};

bool endsWithIgnoringCase(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && compareBytes(s.substr(s.size() - suffix.size()), suffix, true) == 0;
}

} // namespace

std::unique_ptr<Session> NativeEngine::connect(const ConnectParams& params)
{
    if (params.connectPath.empty())
        throw DbError("No connect path is set");
    const fs::path given = platform::fsPath(params.connectPath);
    std::error_code ec;
    if (fs::is_directory(given, ec))
        return std::make_unique<NativeSession>(given);

    const fs::path path = findFile(given);
    if (!fs::exists(path, ec)) {
        if (endsWithIgnoringCase(params.connectPath, ".add"))
            throw DbError("Data dictionary " + params.connectPath + " does not exist");
        throw DbError("Folder " + params.connectPath + " does not exist");
    }
    // A dictionary is itself a table file with its own signature.
    ReadOnlyFile file(path);
    char signature[20] = {};
    if (file.readAt(0, signature, sizeof signature) != sizeof signature ||
        std::memcmp(signature, "ADS Data Dictionary\0", sizeof signature) != 0)
        throw DbError(file.name() + ": not a data dictionary (the dictionary signature is missing)");
    return std::make_unique<NativeSession>(path.parent_path());
}

} // namespace db
