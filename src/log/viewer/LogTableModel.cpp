/*
 * Serves the log table to a Qt grid and provides the column and display-text helpers shared with
 * the report and CSV export. reload() resets the model, maps each viewer column to the table's
 * field index and takes a snapshot of the live record numbers. Each grid row is then read from the
 * table only when asked for, through that snapshot. Painting reads through a cache of up to 512
 * rows, and reload() empties the cache inside the model reset so no old texts are shown.
 */
#include "LogTableModel.h"
#include "platform/gui/DisplayText.h"

namespace logviewer {

namespace {
// Rows of texts kept for painting; the grid shows a screenful at a time.
constexpr std::size_t CachedRows = 512;
} // namespace

std::string& columnBytes(LogRow& row, int column)
{
    // Any column outside 0-3 falls to REQUEST, so column 4 and out-of-range values alike give the
    // request text.
    switch (column) {
    case ColTransType: return row.transType;
    case ColRecPort: return row.recPort;
    case ColRepPort: return row.repPort;
    case ColResult: return row.result;
    default: return row.request;
    }
}

const std::string& columnBytes(const LogRow& row, int column)
{
    // The const_cast only lets the const form share the switch; the reference it returns is const
    // again.
    return columnBytes(const_cast<LogRow&>(row), column);
}

QString displayText(const std::string& bytes)
{
    QString text = platform::toDisplay(bytes);
    // CR LF is replaced before lone CRs; in the other order "A\r\nB" would turn into two line
    // breaks instead of one.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

LogTableModel::LogTableModel(const dbf::Table& table, QObject* parent) : QAbstractTableModel(parent), table_(table)
{
    reload();
}

void LogTableModel::reload()
{
    beginResetModel();
    cache_.clear();
    records_.clear();
    // -1 marks a column whose field the table lacks; readRow then leaves that text empty.
    fieldOf_.fill(-1);
    if (table_.isOpen()) {
        for (std::size_t c = 0; c < LogColumns.size(); ++c)
            fieldOf_[c] = table_.fieldIndex(LogColumns[c].field);
        records_ = table_.liveRecords();
    }
    endResetModel();
}

int LogTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(records_.size());
}

int LogTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(LogColumns.size());
}

LogRow LogTableModel::readRow(int index) const
{
    LogRow row;
    // An index outside the snapshot or a closed table gives an all-empty row.
    if (index < 0 || index >= count() || !table_.isOpen())
        return row;
    const dbf::RecordNumber record = records_[static_cast<std::size_t>(index)];
    for (std::size_t c = 0; c < LogColumns.size(); ++c) {
        if (fieldOf_[c] < 0)
            continue;
        columnBytes(row, static_cast<int>(c)) = table_.value(record, fieldOf_[c]).toString();
    }
    return row;
}

LogRow LogTableModel::row(int index) const
{
    try {
        return readRow(index);
    } catch (const std::exception&) {
        // The file changed under the viewer (another program rewrote it): the row shows empty.
        return {};
    }
}

const LogRow& LogTableModel::cachedRow(int index) const
{
    auto it = cache_.find(index);
    if (it != cache_.end())
        return it->second;
    // Once 512 rows are held, the whole cache is cleared before the new row goes in, so rows
    // already on screen are read again.
    if (cache_.size() >= CachedRows)
        cache_.clear();
    // The returned reference points into the map and stays valid only until a later call clears
    // it; data() uses it at once.
    return cache_.emplace(index, row(index)).first->second;
}

QVariant LogTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count() || index.column() >= columnCount())
        return {};
    if (role == Qt::DisplayRole)
        return displayText(columnBytes(cachedRow(index.row()), index.column()));
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignTop));
    return {};
}

QVariant LogTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        if (role == Qt::DisplayRole && section >= 0 && section < columnCount())
            return QString::fromLatin1(LogColumns[static_cast<std::size_t>(section)].title);
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        return {};
    }
    // The row indicator carries no numbers; it marks the current row.
    if (role == Qt::DisplayRole)
        return QString();
    return {};
}

Qt::ItemFlags LogTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace logviewer
