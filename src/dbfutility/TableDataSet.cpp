/*
 * Keeps one open dbf::Table as a list of live record numbers (records_) with a current row, an
 * edit buffer and a row cache, and reports each change through signals that a model turns into
 * resets, row inserts and removes, and data changes. Navigation goes through moveTo, which calls
 * checkBrowseMode to post or drop the row being edited before setCurrent moves the cursor. insert
 * adds a row at insertAt_ that has no record until post appends it to the table and moves it to
 * the end. Row-count changes are wrapped in RowsChanging so views can tell those cursor moves from
 * the user's, and current_ is set to -2 before setCurrent after rows are added or removed.
 */
#include "TableDataSet.h"

#include <algorithm>
#include <stdexcept>

namespace dbfutility {

namespace {
// Rows kept in memory for painting; the cache starts afresh when it grows past this.
constexpr std::size_t MaxCachedRows = 4096;

// Marks the time rows are being added, taken out or moved: views then move their own current row, which is
// not the user moving.
class RowsChanging {
public:
    // The previous value is saved so nested guards restore the outer state instead of clearing it,
    // and the destructor puts it back even when a connected slot throws during emission.
    explicit RowsChanging(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
    ~RowsChanging() { flag_ = was_; }
    // Copying would let two guards restore the same flag.
    RowsChanging(const RowsChanging&) = delete;
    RowsChanging& operator=(const RowsChanging&) = delete;

private:
    bool& flag_;
    bool was_;
};
}

TableDataSet::TableDataSet(QObject* parent) : QObject(parent) {}

TableDataSet::~TableDataSet() = default;

// The new table is opened into a local object and its live list read before any member changes, so
// a throw from open or liveRecords leaves this data set closed, since close() has already run.
void TableDataSet::open(const std::string& path, bool readOnly)
{
    close();
    dbf::OpenOptions options;
    options.mode = dbf::OpenMode::Shared;
    options.readOnly = readOnly;
    dbf::Table opened;
    opened.open(path, options);
    std::vector<dbf::RecordNumber> live = opened.liveRecords();

    // aboutToReset and resetDone bracket the swap so the model sees the new field list and row
    // count only inside its reset.
    emit aboutToReset();
    table_ = std::move(opened);
    records_ = std::move(live);
    cache_.clear();
    buffer_.clear();
    changed_.clear();
    bookmark_.reset();
    state_ = State::Browse;
    readOnly_ = readOnly;
    // An empty table has no current row (-1); otherwise the cursor starts on the first live
    // record.
    current_ = records_.empty() ? -1 : 0;
    emit resetDone();
    emit currentRowChanged(current_);
    emit stateChanged();
}

void TableDataSet::close()
{
    // Returns without signals when nothing is open, so open() can call it unconditionally.
    if (!isActive() && !table_.isOpen())
        return;
    emit aboutToReset();
    table_.close();
    records_.clear();
    cache_.clear();
    buffer_.clear();
    changed_.clear();
    bookmark_.reset();
    state_ = State::Inactive;
    readOnly_ = false;
    current_ = -1;
    emit resetDone();
    emit currentRowChanged(current_);
    emit stateChanged();
}

bool TableDataSet::isModified() const
{
    // A field counts only when flagged in changed_; an edit with no changes or an untouched new
    // row is not modified, which lets checkBrowseMode drop it instead of posting.
    return isEditing() && std::find(changed_.begin(), changed_.end(), true) != changed_.end();
}

const std::vector<dbf::Field>& TableDataSet::fields() const
{
    // A static empty list keeps the returned reference valid while no table is open; callers then
    // see zero columns.
    static const std::vector<dbf::Field> none;
    return table_.isOpen() ? table_.fields() : none;
}

int TableDataSet::rowCount() const
{
    // The row being inserted is counted but has no entry in records_, so during Insert the grid
    // has one row more than there are live records.
    return static_cast<int>(records_.size()) + (state_ == State::Insert ? 1 : 0);
}

bool TableDataSet::isInsertRow(int row) const
{
    return state_ == State::Insert && row == insertAt_;
}

std::optional<dbf::RecordNumber> TableDataSet::recordAt(int row) const
{
    // Grid rows past the insert row map back by one: with insertAt_ 2, row 2 is the new row (no
    // record) and row 5 reads records_[4].
    if (state_ == State::Insert && row >= insertAt_) {
        if (row == insertAt_)
            return std::nullopt;
        --row;
    }
    if (row < 0 || row >= static_cast<int>(records_.size()))
        return std::nullopt;
    return records_[static_cast<std::size_t>(row)];
}

dbf::Value TableDataSet::value(int row, int field) const
{
    if (field < 0 || field >= static_cast<int>(fields().size()))
        return {};
    // The row being edited shows its buffer, which is the only source for a new row since it has
    // no record to read.
    if (isEditing() && row == current_)
        return buffer_[static_cast<std::size_t>(field)];
    const auto record = recordAt(row);
    if (!record)
        return {};
    return storedRow(*record)[static_cast<std::size_t>(field)];
}

// Reads a record once and keeps it in cache_; the returned reference stays valid only until cache_
// is next cleared or the record erased.
const dbf::Row& TableDataSet::storedRow(dbf::RecordNumber record) const
{
    auto it = cache_.find(record);
    if (it != cache_.end())
        return it->second;
    dbf::Row row = table_.readRow(record);
    // The whole cache is emptied rather than one row evicted, so it holds at most MaxCachedRows
    // rows.
    if (cache_.size() >= MaxCachedRows)
        cache_.clear();
    return cache_.emplace(record, std::move(row)).first->second;
}

void TableDataSet::setValue(int row, int field, const dbf::Value& v)
{
    requireActive();
    if (field < 0 || field >= static_cast<int>(fields().size()))
        throw std::out_of_range("no such field");
    // Editing a cell of another row first moves there, which posts or drops the row being left; if
    // that post throws, nothing reaches the buffer.
    if (row != current_) {
        if (row < 0 || row >= rowCount())
            throw std::out_of_range("no such row");
        moveTo(row);  // the same row, though its number changes when a new row is left
        // current_ is read back because leaving a new row above shifts the target: with insertAt_
        // 1 and row 3, the new row leaves its place and the target becomes row 2.
        row = current_;
    }
    // edit() throws when the table is read-only or has no rows, before the buffer is touched.
    if (!isEditing())
        edit();
    auto& slot = buffer_[static_cast<std::size_t>(field)];
    // An equal value neither flags the field nor sends signals.
    if (slot == v)
        return;
    slot = v;
    changed_[static_cast<std::size_t>(field)] = true;
    emit rowChanged(row);
    emit stateChanged();
}

void TableDataSet::moveTo(int row)
{
    requireActive();
    // While editing, the target is clamped against the current count (which still includes an
    // insert row) and compared with current_ before anything is posted, so staying on the same row
    // keeps the edit open.
    if (isEditing()) {
        const int clamped = std::clamp(row, 0, std::max(0, rowCount() - 1));
        if (clamped == current_)
            return;
        // A new row being left goes out of its place (posted to the end, or dropped): the rows below it
        // move up one.
        const bool inserting = state_ == State::Insert;
        const int insertedAt = insertAt_;
        checkBrowseMode();
        // After checkBrowseMode the new row is out of its place either way, so targets below it
        // shift up one: with insertAt_ 2, row 6 becomes row 5, the same record.
        row = inserting && clamped > insertedAt ? clamped - 1 : clamped;
    }
    const int count = rowCount();
    // Clamped again because posting may have changed the count; an empty table gives -1.
    setCurrent(count == 0 ? -1 : std::clamp(row, 0, count - 1));
}

void TableDataSet::last()
{
    // Posting first matters: a posted new row moves to the end, so rowCount is read only after it
    // has settled.
    checkBrowseMode();
    moveTo(rowCount() - 1);
}

void TableDataSet::requireWritable() const
{
    if (readOnly_)
        throw std::runtime_error("the table is open read-only");
}

void TableDataSet::edit()
{
    requireRows();
    requireWritable();
    if (isEditing())
        return;
    // In Browse state rowCount equals records_.size(), so after requireRows the index is in range.
    const dbf::RecordNumber record = records_[static_cast<std::size_t>(current_)];
    cache_.erase(record);  // edit what is in the file now
    buffer_ = storedRow(record);
    // One flag per buffer field, all false, so post writes only the fields set afterwards.
    changed_.assign(buffer_.size(), false);
    emit rowChanged(current_);
    setState(State::Edit);
}

void TableDataSet::insert()
{
    requireActive();
    requireWritable();
    // A pending edit is posted or dropped first; if the post throws, no row is inserted.
    checkBrowseMode();
    buffer_ = table_.blankRow();
    changed_.assign(buffer_.size(), false);
    // Kept so cancel can return to the row the user was on.
    beforeInsert_ = current_;
    // On an empty table current_ is -1, so the new row goes at 0.
    const int row = std::max(current_, 0);
    {
        // insertAt_ and state_ are set between the two signals because rowCount counts the insert
        // row as soon as state_ becomes Insert, and the model expects the new count only after
        // rowAboutToBeInserted.
        RowsChanging changing(rowsChanging_);
        emit rowAboutToBeInserted(row);
        insertAt_ = row;
        state_ = State::Insert;
        emit rowInserted(row);
    }
    current_ = -2;  // the new row takes the current row's number: notify all the same
    setCurrent(row);
    emit stateChanged();
}

void TableDataSet::post()
{
    if (!isEditing())
        return;
    const int row = current_;
    if (state_ == State::Insert) {
        // The append comes first; if it throws, state and rows are untouched and the user stays on
        // the new row.
        const dbf::RecordNumber record = table_.appendRow(buffer_);
        const int end = static_cast<int>(records_.size());
        // When the new row already sits at the end its grid number does not change, so the record
        // is pushed without remove or insert signals and the shared tail below finishes the post.
        if (row == end) {
            records_.push_back(record);
        } else {
            // The new record stands where the table has it: at the end.
            {
                RowsChanging changing(rowsChanging_);
                // Reported removed from its old place and inserted at the end, with leaveEditing
                // in between so rowCount drops to records_.size() before the removal ends: a new
                // row at 1 of 5 records is removed at 1 and inserted at 5.
                emit rowAboutToBeRemoved(row);
                leaveEditing();
                emit rowRemoved(row);
                emit rowAboutToBeInserted(end);
                records_.push_back(record);
                emit rowInserted(end);
            }
            current_ = -2;  // force the notification below
            setCurrent(end);
            emit stateChanged();
            return;
        }
    } else {
        // The record as it is in the file now with the user's changes on top, written in one go: fields
        // the user did not touch keep their bytes, also when another program changed them meanwhile.
        const dbf::RecordNumber record = records_[static_cast<std::size_t>(row)];
        // Dropping the cached copy means the next paint reads the record as updateRow left it.
        cache_.erase(record);
        dbf::Row fresh = table_.readRow(record);
        // Bounded by both sizes so a buffer and a freshly read row of different lengths are never
        // indexed past either end.
        for (std::size_t f = 0; f < changed_.size() && f < fresh.size(); ++f)
            if (changed_[f])
                fresh[f] = buffer_[f];
        table_.updateRow(record, fresh);
        cache_.erase(record);
    }
    leaveEditing();
    emit rowChanged(row);
    emit stateChanged();
}

void TableDataSet::cancel()
{
    // In Browse or Inactive state cancel does nothing.
    if (state_ == State::Edit) {
        leaveEditing();
        emit rowChanged(current_);
        emit stateChanged();
    } else if (state_ == State::Insert) {
        const int row = insertAt_;
        {
            RowsChanging changing(rowsChanging_);
            emit rowAboutToBeRemoved(row);
            leaveEditing();
            emit rowRemoved(row);
        }
        const int count = rowCount();
        current_ = -2;  // force the notification below
        // Returns to the row that was current before insert, clamped to the rows left, or -1 when
        // there are none.
        setCurrent(count == 0 ? -1 : std::clamp(beforeInsert_, 0, count - 1));
        emit stateChanged();
    }
}

void TableDataSet::checkBrowseMode()
{
    // A failing post throws out of here with the edit still open, which is what keeps moveTo and
    // the others from moving.
    if (!isEditing())
        return;
    if (isModified())
        post();
    else
        cancel();
}

void TableDataSet::remove()
{
    requireRows();
    requireWritable();
    // A row being inserted has no record, so deleting it just drops it.
    if (state_ == State::Insert) {
        cancel();
        return;
    }
    // Unposted edits are discarded, not written, before the record is deleted.
    if (state_ == State::Edit)
        cancel();
    const int row = current_;
    const dbf::RecordNumber record = records_[static_cast<std::size_t>(row)];
    // Marked deleted in the file before the row leaves the list, so if markDeleted throws the row
    // stays.
    table_.markDeleted(record);
    cache_.erase(record);
    {
        RowsChanging changing(rowsChanging_);
        emit rowAboutToBeRemoved(row);
        records_.erase(records_.begin() + row);
        emit rowRemoved(row);
    }
    // A bookmark on the deleted record could not be restored, so it is forgotten.
    if (bookmark_ == record)
        bookmark_.reset();
    const int count = rowCount();
    current_ = -2;
    // The row that moved up into the gap becomes current; deleting the last of 5 rows (row 4)
    // moves to row 3.
    setCurrent(count == 0 ? -1 : std::min(row, count - 1));
    emit stateChanged();
}

void TableDataSet::refresh()
{
    requireActive();
    checkBrowseMode();
    // The record is noted before re-reading so the cursor can follow it to a new position.
    const auto record = recordAt(current_);
    table_.refresh();
    std::vector<dbf::RecordNumber> live = table_.liveRecords();

    emit aboutToReset();
    records_ = std::move(live);
    cache_.clear();
    // Fallback when the record is gone: the same row number clamped to the new count, or -1 when
    // empty.
    int row = records_.empty() ? -1 : std::min(std::max(current_, 0), static_cast<int>(records_.size()) - 1);
    if (record) {
        const auto it = std::find(records_.begin(), records_.end(), *record);
        if (it != records_.end())
            row = static_cast<int>(it - records_.begin());
    }
    current_ = row;
    emit resetDone();
    emit currentRowChanged(current_);
    emit stateChanged();
}

void TableDataSet::saveBookmark()
{
    requireRows();
    // An untouched new row is dropped and a changed one posted first, so the bookmark takes the
    // record of the row then current.
    checkBrowseMode();
    bookmark_ = recordAt(current_);
    emit stateChanged();
}

void TableDataSet::restoreBookmark()
{
    requireActive();
    if (!bookmark_)
        return;
    checkBrowseMode();
    // The bookmark holds a record number, so it is looked up after any post has shifted rows.
    const auto it = std::find(records_.begin(), records_.end(), *bookmark_);
    if (it == records_.end())
        throw std::runtime_error("The bookmarked record is no longer in the table.");
    moveTo(static_cast<int>(it - records_.begin()));
}

void TableDataSet::requireActive() const
{
    if (!isActive())
        throw std::logic_error("No table is open.");
}

void TableDataSet::requireRows() const
{
    requireActive();
    // A current_ outside 0..rowCount-1 covers an empty table (-1).
    if (current_ < 0 || current_ >= rowCount())
        throw std::runtime_error("The table has no rows.");
}

void TableDataSet::setState(State s)
{
    if (state_ == s)
        return;
    state_ = s;
    emit stateChanged();
}

// Emits only on a real change; callers set current_ to -2, which no row has, to force the signals
// when the row number stays but the row under it differs.
void TableDataSet::setCurrent(int row)
{
    if (row == current_)
        return;
    current_ = row;
    emit currentRowChanged(row);
    emit stateChanged();
}

// Emits nothing; callers send rowChanged or rowRemoved and stateChanged in the order the model
// needs. Clearing state_ and insertAt_ together makes rowCount drop the insert row at once.
void TableDataSet::leaveEditing()
{
    state_ = State::Browse;
    insertAt_ = -1;
    buffer_.clear();
    changed_.clear();
}

} // namespace dbfutility
