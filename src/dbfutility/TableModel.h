#pragma once
#include "platform/gui/CodePage.h"

#include <QAbstractTableModel>

namespace dbf {
class Value;
struct Field;
}

namespace dbfutility {

class TableDataSet;

// The grid's view of a TableDataSet: one column per field in table order, titled with the field names, one
// row per live record (plus the row being inserted). Cells hold what the field holds: text through the
// table's code page, numbers as written in the file, dates and date-times as QDate/QDateTime, logicals as
// check states, memos as multi-line text. Binary fields show "(binary)" and cannot be edited here, nor can
// autoincrement fields (the table assigns them).
//
// A value typed into a cell goes to the data set's edit buffer; a value that cannot be stored in its field
// (not a number, too wide, ...) is refused with failed().
class TableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // What the cell editors need to know about a column.
    enum Role {
        FieldKindRole = Qt::UserRole + 1,  // dbf::FieldKind as int
        FieldLengthRole,                   // bytes in the record
        FieldDecimalsRole,
    };

    explicit TableModel(TableDataSet* dataSet, QObject* parent = nullptr);

    TableDataSet* dataSet() const { return dataSet_; }
    const platform::CodePage& codePage() const { return codePage_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The value for a field from what the user entered (QString, QDate, QDateTime or a check state);
    // throws std::runtime_error with the reason when it cannot be stored.
    dbf::Value toValue(const dbf::Field& field, const QVariant& entered, int role) const;

signals:
    void failed(const QString& message);

private:
    QVariant cellData(const dbf::Field& field, const dbf::Value& v, int role) const;

    TableDataSet* dataSet_;
    platform::CodePage codePage_;
    int columns_ = 0;
};

} // namespace dbfutility
