#pragma once
#include "LogRow.h"
#include "dbf/Table.h"

#include <QAbstractTableModel>
#include <array>
#include <unordered_map>
#include <vector>

namespace logviewer {

// The log table as the viewer's grid sees it: the five columns in the viewer's order, read-only, one row
// per live record. The rows are those the table held when reload() ran (the viewer shows the log as it was
// when it opened); their texts are read from the table when shown, a bounded number of them kept at hand.
// A table that is not open gives no rows; a column missing from the table shows empty cells.
class LogTableModel : public QAbstractTableModel, public LogRowSource {
    Q_OBJECT
public:
    explicit LogTableModel(const dbf::Table& table, QObject* parent = nullptr);

    // Takes the table's live rows as they are now.
    void reload();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // LogRowSource: the stored bytes of a row (a row the table can no longer give is empty).
    int count() const override { return static_cast<int>(records_.size()); }
    LogRow row(int index) const override;

private:
    LogRow readRow(int index) const;
    const LogRow& cachedRow(int index) const;

    const dbf::Table& table_;
    std::array<int, 5> fieldOf_{-1, -1, -1, -1, -1};
    std::vector<dbf::RecordNumber> records_;
    mutable std::unordered_map<int, LogRow> cache_;
};

} // namespace logviewer
