/*
 * Adapts TableDataSet to QAbstractTableModel: the data set's signals drive the matching begin and
 * end calls, cellData turns values into display, edit, check-state and tooltip data, and edits
 * come back through toValue into a dbf::Value passed to the data set's setValue. Text passes
 * through the table's code page on the way out and in. A cell that cannot be read shows an error
 * text, and a failed edit is reported through the failed signal with setData returning false.
 */
#include "TableModel.h"
#include "TableDataSet.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace dbfutility {

namespace {

using dbf::FieldKind;

bool isNumeric(FieldKind k)
{
    return k == FieldKind::Numeric || k == FieldKind::Float || k == FieldKind::Integer || k == FieldKind::Currency ||
           k == FieldKind::Double;
}

bool isBinary(FieldKind k)
{
    return k == FieldKind::BinaryMemo || k == FieldKind::Varbinary;
}

// The line break a memo uses, so an edited memo keeps the convention of the program that wrote it
// (dBase and FoxPro write CR LF; the log's HL7 requests use bare CR).
QString lineBreakOf(const std::string& memo)
{
    // CR LF is tested before bare CR since every CR LF also contains a CR; a memo with no break at
    // all gets CR LF.
    if (memo.find("\r\n") != std::string::npos)
        return QStringLiteral("\r\n");
    if (memo.find('\r') != std::string::npos)
        return QStringLiteral("\r");
    if (memo.find('\n') != std::string::npos)
        return QStringLiteral("\n");
    return QStringLiteral("\r\n");
}

QString oneLine(QString text)
{
    // CR LF first, so a pair becomes one space rather than two.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

QDateTime toQDateTime(const dbf::Value& v)
{
    const dbf::DateTime& d = v.dateTime();
    // Only year, month, day, hour, minute and second are carried over.
    return QDateTime(QDate(d.year, d.month, d.day), QTime(d.hour, d.minute, d.second));
}

std::string fieldName(const dbf::Field& f)
{
    return f.name;
}

[[noreturn]] void refuse(const QString& text, const dbf::Field& field, const char* what)
{
    // For example: '12a' is not a valid integer for field QTY.
    throw std::runtime_error("'" + text.toStdString() + "' is not a valid " + what + " for field " +
                             fieldName(field) + ".");
}

} // namespace

TableModel::TableModel(TableDataSet* dataSet, QObject* parent) : QAbstractTableModel(parent), dataSet_(dataSet)
{
    connect(dataSet_, &TableDataSet::aboutToReset, this, [this] { beginResetModel(); });
    // Column count and code page are read only when the reset ends, once the data set has swapped
    // its table; an inactive set gives zero columns and a default code page.
    connect(dataSet_, &TableDataSet::resetDone, this, [this] {
        columns_ = static_cast<int>(dataSet_->fields().size());
        codePage_ = dataSet_->isActive() ? platform::CodePage(dataSet_->table().codePageName()) : platform::CodePage();
        endResetModel();
    });
    // Each data set signal maps onto one of Qt's begin or end row calls; the data set emits them
    // in pairs around its change of rowCount.
    connect(dataSet_, &TableDataSet::rowAboutToBeInserted, this, [this](int row) { beginInsertRows({}, row, row); });
    connect(dataSet_, &TableDataSet::rowInserted, this, [this](int) { endInsertRows(); });
    connect(dataSet_, &TableDataSet::rowAboutToBeRemoved, this, [this](int row) { beginRemoveRows({}, row, row); });
    connect(dataSet_, &TableDataSet::rowRemoved, this, [this](int) { endRemoveRows(); });
    connect(dataSet_, &TableDataSet::rowChanged, this, [this](int row) {
        if (row >= 0 && row < rowCount() && columns_ > 0) {
            emit dataChanged(index(row, 0), index(row, columns_ - 1));
            // The vertical header is refreshed too so the row marker follows the edit state.
            emit headerDataChanged(Qt::Vertical, row, row);
        }
    });
    // The row marker follows the current row and the edit state.
    auto markers = [this] {
        if (rowCount() > 0)
            emit headerDataChanged(Qt::Vertical, 0, rowCount() - 1);
    };
    connect(dataSet_, &TableDataSet::currentRowChanged, this, markers);
    connect(dataSet_, &TableDataSet::stateChanged, this, markers);
}

int TableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : dataSet_->rowCount();
}

int TableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : columns_;
}

QVariant TableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() >= columns_ || index.row() >= rowCount())
        return {};
    const dbf::Field& field = dataSet_->fields()[static_cast<std::size_t>(index.column())];
    // Metadata roles answer without reading the record, so they do not fail on an unreadable row.
    switch (role) {
    case FieldKindRole:
        return static_cast<int>(field.kind);
    case FieldLengthRole:
        return field.length;
    case FieldDecimalsRole:
        return field.decimals;
    case Qt::TextAlignmentRole:
        return isNumeric(field.kind) ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter))
                                     : QVariant(int(Qt::AlignLeft | Qt::AlignVCenter));
    default:
        break;
    }
    try {
        return cellData(field, dataSet_->value(index.row(), index.column()), role);
    } catch (const std::exception& e) {
        // A record the layer cannot read (a broken memo reference, say) shows as such instead of
        // interrupting the painting.
        if (role == Qt::DisplayRole)
            return QStringLiteral("(error)");
        if (role == Qt::ToolTipRole)
            return QString::fromStdString(e.what());
        return {};
    }
}

QVariant TableModel::cellData(const dbf::Field& field, const dbf::Value& v, int role) const
{
    const FieldKind kind = field.kind;
    // Logical fields show only a check box, with no text in any role; a null value shows as
    // partially checked.
    if (kind == FieldKind::Logical) {
        if (role != Qt::CheckStateRole)
            return {};
        if (v.isNull())
            return static_cast<int>(Qt::PartiallyChecked);
        return static_cast<int>(v.logical() ? Qt::Checked : Qt::Unchecked);
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole)
        return {};
    // Binary values show a placeholder and give no edit value; an empty one shows nothing.
    if (isBinary(kind) || v.type() == dbf::Value::Type::Bytes) {
        if (role == Qt::EditRole)
            return {};
        return v.isNull() ? QString() : QStringLiteral("(binary)");
    }
    switch (kind) {
    case FieldKind::Date:
        // A value of another type shows as empty, and as an invalid QDateTime for editing.
        if (v.isNull() || v.type() != dbf::Value::Type::Date)
            return role == Qt::EditRole ? QVariant(QDateTime()) : QVariant(QString());
        if (role == Qt::EditRole)
            return toQDateTime(v);
        return toQDateTime(v).date().toString(QStringLiteral("yyyy-MM-dd"));
    case FieldKind::DateTime:
        // A DateTime field accepts a Date value as well.
        if (v.isNull() || (v.type() != dbf::Value::Type::DateTime && v.type() != dbf::Value::Type::Date))
            return role == Qt::EditRole ? QVariant(QDateTime()) : QVariant(QString());
        if (role == Qt::EditRole)
            return toQDateTime(v);
        return toQDateTime(v).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case FieldKind::Memo:
        // Display collapses line breaks into spaces so a memo fits one line; editing and the
        // tooltip's absence leave the full text to the editor.
        if (role == Qt::DisplayRole)
            return oneLine(codePage_.toScreen(v.text()));
        if (role == Qt::ToolTipRole)
            return {};
        return codePage_.toScreen(v.text());
    default:
        if (role == Qt::ToolTipRole)
            return {};
        // Numbers are shown from the value's text, trimmed, without code-page conversion.
        if (isNumeric(kind))
            return QString::fromStdString(v.text()).trimmed();
        return codePage_.toScreen(v.text());
    }
}

dbf::Value TableModel::toValue(const dbf::Field& field, const QVariant& entered, int role) const
{
    const FieldKind kind = field.kind;
    if (kind == FieldKind::Logical) {
        // A logical can be set only by toggling the check box; typed text is refused.
        if (role != Qt::CheckStateRole)
            throw std::runtime_error("Field " + fieldName(field) + " holds only true or false.");
        // Any state but Checked, partially checked included, stores false.
        return dbf::Value::logical(entered.toInt() == Qt::Checked);
    }
    if (kind == FieldKind::Date || kind == FieldKind::DateTime) {
        QDateTime dt;
        // Accepts a QDate, a string in ISO form (date and time first, then date only at midnight)
        // or anything convertible to QDateTime; an empty string stores an empty value.
        if (entered.typeId() == QMetaType::QDate)
            dt = QDateTime(entered.toDate(), QTime(0, 0));
        else if (entered.typeId() == QMetaType::QString) {
            const QString s = entered.toString().trimmed();
            if (s.isEmpty())
                return {};
            dt = QDateTime::fromString(s, Qt::ISODate);
            if (!dt.isValid())
                dt = QDateTime(QDate::fromString(s, Qt::ISODate), QTime(0, 0));
            if (!dt.isValid())
                refuse(s, field, "date");
        } else
            dt = entered.toDateTime();
        // Dates outside years 1 to 9999, and an invalid non-string input, store an empty value
        // instead of failing.
        if (!dt.isValid() || dt.date().year() < 1 || dt.date().year() > 9999)
            return {};
        const QDate d = dt.date();
        if (kind == FieldKind::Date)
            return dbf::Value::date(d.year(), d.month(), d.day());
        const QTime t = dt.time();
        return dbf::Value::dateTime({d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), 0});
    }

    const QString text = entered.toString();
    if (isNumeric(kind)) {
        const QString s = text.trimmed();
        if (s.isEmpty())
            return {};
        bool ok = false;
        // The C locale fixes '.' as the decimal point whatever the user's locale.
        const QLocale c = QLocale::c();
        if (kind == FieldKind::Integer) {
            const qlonglong n = c.toLongLong(s, &ok);
            // Integer fields hold 32-bit values, so '3000000000' is refused.
            if (!ok || n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
                refuse(s, field, "integer");
            return dbf::Value::number(static_cast<double>(n), std::to_string(n));
        }
        const double n = c.toDouble(s, &ok);
        if (!ok || !std::isfinite(n))
            refuse(s, field, "number");
        if (kind == FieldKind::Numeric || kind == FieldKind::Float) {
            // Rounded to the field's decimals and stored with that text: with 2 decimals 3.14159
            // is written "3.14", and -0.001 becomes "-0.00" and then "0.00".
            QString written = QString::number(n, 'f', field.decimals);
            if (written.startsWith(QLatin1Char('-')) && written.toDouble() == 0)
                written.remove(0, 1);  // no negative zero
            // Whether it fits the field's width is the table's to say when the record is posted.
            return dbf::Value::number(written.toDouble(), written.toStdString());
        }
        if (kind == FieldKind::Currency)
            return dbf::Value::number(n, QString::number(n, 'f', 4).toStdString());
        return dbf::Value::number(n);
    }

    if (kind == FieldKind::Memo) {
        QString normal = text;
        // Line breaks become LF here; setData turns them back into the memo's own break.
        normal.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        return dbf::Value::text(codePage_.fromScreen(normal));
    }

    std::string bytes = codePage_.fromScreen(text);
    if (kind == FieldKind::Character) {
        // Trailing spaces are dropped before the length check, so padding does not count against
        // the width; text of only spaces becomes empty.
        const auto end = bytes.find_last_not_of(' ');
        bytes.erase(end == std::string::npos ? 0 : end + 1);
    }
    // Length is counted in encoded bytes, after code-page conversion.
    if (static_cast<int>(bytes.size()) > field.length)
        throw std::runtime_error("The text is longer than field " + fieldName(field) + " (" +
                                 std::to_string(field.length) + " characters).");
    return dbf::Value::text(std::move(bytes));
}

bool TableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() >= columns_ || index.row() >= rowCount())
        return false;
    // flags() decides what is editable, so read-only tables, binary and auto-increment fields are
    // rejected here without a message.
    if (!(flags(index) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable)))
        return false;
    const dbf::Field& field = dataSet_->fields()[static_cast<std::size_t>(index.column())];
    try {
        dbf::Value v = toValue(field, value, role);
        if (field.kind == dbf::FieldKind::Memo) {
            // Line breaks as the memo had them before.
            const dbf::Value old = dataSet_->value(index.row(), index.column());
            const std::string breakBytes = lineBreakOf(old.text()).toStdString();
            std::string converted;
            for (char ch : v.text()) {
                if (ch == '\n')
                    converted += breakBytes;
                else
                    converted += ch;
            }
            // Clearing a memo that is already null changes nothing, so the row is not put into
            // edit mode.
            if (converted.empty() && old.isNull())
                return true;
            v = dbf::Value::text(std::move(converted));
        }
        // setValue may move rows, post another row or start editing; a throw there is reported the
        // same way as a conversion error.
        dataSet_->setValue(index.row(), index.column(), v);
        return true;
    } catch (const std::exception& e) {
        emit failed(QString::fromStdString(e.what()));
        return false;
    }
}

Qt::ItemFlags TableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid() || index.column() >= columns_)
        return Qt::NoItemFlags;
    const dbf::Field& field = dataSet_->fields()[static_cast<std::size_t>(index.column())];
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // Read-only tables allow selection only, check boxes included.
    if (dataSet_->isReadOnly())
        return f;
    if (field.kind == FieldKind::Logical)
        return f | Qt::ItemIsUserCheckable;
    // Binary and auto-increment fields stay selectable only.
    if (isBinary(field.kind) || field.autoIncrement)
        return f;
    return f | Qt::ItemIsEditable;
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= columns_)
            return {};
        if (role == Qt::DisplayRole)
            return codePage_.toScreen(dataSet_->fields()[static_cast<std::size_t>(section)].name);
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        return {};
    }
    // Row marker: the current row, and whether it is being edited or inserted.
    if (role != Qt::DisplayRole)
        return {};
    // Only the current row carries a marker: an asterisk for a new row, 'I' while editing, an
    // arrow when browsing.
    if (section != dataSet_->currentRow())
        return QString();
    switch (dataSet_->state()) {
    case TableDataSet::State::Insert:
        return QStringLiteral("*");
    case TableDataSet::State::Edit:
        return QStringLiteral("I");
    default:
        return QStringLiteral("\u25B6");
    }
}

} // namespace dbfutility
