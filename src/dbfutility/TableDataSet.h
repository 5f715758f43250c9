#pragma once
#include "dbf/Table.h"

#include <QObject>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace dbfutility {

// One open table seen as a list of its live rows with a current row, as a data-bound grid uses it:
// browse, edit the current row (changes are kept in a buffer until post), insert a new row, post, cancel,
// delete (the row is marked deleted and disappears), refresh, and a bookmark. Moving to another row posts the
// changes of the row being edited first, so a failed post keeps the cursor where it is.
//
// Rows are numbered from 0 in the grid's order; each live row stands for one record of the table (physical
// order, deleted records left out). A new row is inserted at the current row, pushing the rows from there on
// down one, and stands for no record until it is posted; posted, it is appended to the table and takes its
// place at the end, where the table stores it, and stays current. Leaving the new row in any other way
// (cancel, or moving off it untouched) takes it out, and the rows below it move up again.
//
// Only the fields the user changed are written when a row is posted (one locked write of the record), so
// every other byte of the record stays as it was. The table is opened shared and writable, so other programs may
// append and edit at the same time (the layer locks the header or row while it writes).
//
// Every failure is thrown (the table layer's DbfError, or std::runtime_error for a value that cannot be
// stored); state and rows stay as they were before the failing call.
class TableDataSet : public QObject {
    Q_OBJECT
public:
    enum class State { Inactive, Browse, Edit, Insert };

    explicit TableDataSet(QObject* parent = nullptr);
    ~TableDataSet() override;

    // Opens the table file (its memo file beside it is found by the layer). Closes the open one first.
    // A table opened read-only can be browsed; edit, insert and delete throw.
    void open(const std::string& path, bool readOnly = false);
    bool isReadOnly() const { return readOnly_; }
    // Closes the table; pending changes are dropped (callers post them first). Does nothing when closed.
    void close();
    bool isActive() const { return state_ != State::Inactive; }
    State state() const { return state_; }
    bool isEditing() const { return state_ == State::Edit || state_ == State::Insert; }
    bool isModified() const;
    // True while rows are being added, taken out or moved; the data set then says where the current row is
    // (currentRowChanged) once they are in place.
    bool rowsChanging() const { return rowsChanging_; }

    const dbf::Table& table() const { return table_; }
    const std::vector<dbf::Field>& fields() const;

    int rowCount() const;
    int currentRow() const { return current_; }
    bool isInsertRow(int row) const;
    std::optional<dbf::RecordNumber> recordAt(int row) const;

    // The value shown in a cell: the edit buffer for the row being edited, the stored value otherwise.
    // Throws when the record cannot be read.
    dbf::Value value(int row, int field) const;

    // Stores a value typed into a cell: moves to the row (posting another row's changes), starts editing it
    // and puts the value into the edit buffer. An equal value changes nothing.
    void setValue(int row, int field, const dbf::Value& v);

    // Makes row current (clamped to the rows there are); posts the changes of the row being left.
    void moveTo(int row);
    void moveBy(int delta) { moveTo(current_ + delta); }
    void first() { moveTo(0); }
    // The last row after pending changes are posted (a posted new row is the last).
    void last();

    void edit();
    void insert();
    void post();
    void cancel();
    // Posts pending changes when there are any and leaves edit mode otherwise, as leaving a row does.
    void checkBrowseMode();
    // Marks the current record deleted (a row being inserted is just dropped).
    void remove();
    // Reads the table again (rows other programs added or deleted appear); stays on the same record
    // when it is still there. Posts pending changes first.
    void refresh();

    void saveBookmark();
    bool hasBookmark() const { return bookmark_.has_value(); }
    // Goes back to the saved record; fails when it is no longer in the table.
    void restoreBookmark();

signals:
    void aboutToReset();
    void resetDone();
    void rowAboutToBeInserted(int row);
    void rowInserted(int row);
    void rowAboutToBeRemoved(int row);
    void rowRemoved(int row);
    void rowChanged(int row);
    void currentRowChanged(int row);
    void stateChanged();

private:
    void requireActive() const;
    void requireWritable() const;
    void requireRows() const;
    const dbf::Row& storedRow(dbf::RecordNumber record) const;
    void setState(State s);
    void setCurrent(int row);
    void leaveEditing();
    void reload();

    dbf::Table table_;
    State state_ = State::Inactive;
    bool readOnly_ = false;
    std::vector<dbf::RecordNumber> records_;  // live records in file order
    int current_ = -1;
    int beforeInsert_ = -1;                  // the current row when insert() began
    int insertAt_ = -1;                      // the grid row of the row being inserted
    bool rowsChanging_ = false;
    dbf::Row buffer_;                        // the row being edited or inserted
    std::vector<bool> changed_;              // fields of buffer_ the user changed
    std::optional<dbf::RecordNumber> bookmark_;
    mutable std::unordered_map<dbf::RecordNumber, dbf::Row> cache_;
};

} // namespace dbfutility
