#include "FormTest.h"
#include "dbf/Table.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QToolButton>
#include <set>

namespace dbfutility::test {
namespace {

using Nav = DbNavigator;

// Field offsets, lengths and record layout as the table layer reads them (to compare raw bytes).
struct Layout {
    std::vector<dbf::Field> fields;
    std::vector<dbf::RecordNumber> live;
    std::size_t headerLength = 0, recordLength = 0;
};

Layout layoutOf(const QString& path)
{
    dbf::Table t;
    dbf::OpenOptions o;
    o.readOnly = true;
    t.open(path.toStdString(), o);
    Layout l;
    l.fields = t.fields();
    l.live = t.liveRecords();
    const QByteArray bytes = readFile(path);
    l.headerLength = static_cast<unsigned char>(bytes[8]) | static_cast<unsigned char>(bytes[9]) << 8;
    l.recordLength = static_cast<unsigned char>(bytes[10]) | static_cast<unsigned char>(bytes[11]) << 8;
    return l;
}

QByteArray record(const QByteArray& file, const Layout& l, dbf::RecordNumber n)
{
    return file.mid(static_cast<qsizetype>(l.headerLength + n * l.recordLength), static_cast<qsizetype>(l.recordLength));
}

std::string json(const QJsonValue& v)
{
    return QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).toStdString();
}

std::multiset<std::string> rowsOf(const QJsonArray& a)
{
    std::multiset<std::string> s;
    for (const QJsonValue v : a)
        s.insert(json(v));
    return s;
}

struct EditCase {
    const char* fixture;
    const char* character;
    const char* numeric;
    const char* date;
    const char* logical;
    const char* memo;
    const char* dateTime;  // or nullptr
};

class EditTest : public FormTest, public ::testing::WithParamInterface<EditCase> {};

// A person edits a character, numeric, date, (date-time,) logical and memo value of the first row, inserts a
// row, deletes the second; python3-dbfread then reads exactly those changes, and every byte the edits did not
// concern is as it was.
TEST_P(EditTest, EditsInsertAndDeleteReachTheFileAndNothingElse)
{
    if (!haveDbfread())
        GTEST_SKIP() << "python3-dbfread is not installed";
    const EditCase& c = GetParam();
    const QString path = copy(c.fixture);
    const QJsonObject before = dbfread(path);
    const QByteArray bytesBefore = readFile(path);
    const Layout layout = layoutOf(path);
    const bool dBase4 = static_cast<unsigned char>(bytesBefore[0]) == 0x8B;

    openTable(path);
    ASSERT_TRUE(grid()->isVisible());
    const int rows = model()->rowCount();
    ASSERT_GE(rows, 2);
    const int ch = column(c.character), num = column(c.numeric), date = column(c.date), logical = column(c.logical),
              memo = column(c.memo), stamp = c.dateTime ? column(c.dateTime) : -1;

    typeIntoCell(0, ch, QString::fromUtf8("Zoë Ünal"));
    EXPECT_EQ(grid()->currentIndex().column(), ch + 1) << "Enter moves to the next cell";
    EXPECT_TRUE(navigator()->button(Nav::Post)->isEnabled()) << "typing starts editing the record";
    typeIntoCell(0, num, "1234.5");
    typeIntoCell(0, date, "2024-02-29");
    if (stamp >= 0)
        typeIntoCell(0, stamp, "2023-12-31 23:59:58");
    clickCell(0, logical);
    const int wasChecked = model()->index(0, logical).data(Qt::CheckStateRole).toInt();
    key(Qt::Key_Space);
    EXPECT_EQ(model()->index(0, logical).data(Qt::CheckStateRole).toInt(),
              wasChecked == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    typeIntoCell(0, memo, "New memo", Qt::Key_unknown);
    key(Qt::Key_Return);  // a new line inside the memo
    typeText(QApplication::focusWidget(), "line two");
    // Nothing is written before the record is posted.
    EXPECT_EQ(readFile(path), bytesBefore);
    click(Nav::Post);
    EXPECT_FALSE(navigator()->button(Nav::Post)->isEnabled());
    EXPECT_EQ(cell(0, ch), QString::fromUtf8("Zoë Ünal"));

    click(Nav::Insert);
    EXPECT_EQ(model()->rowCount(), rows + 1);
    EXPECT_EQ(currentRow(), rows);
    typeIntoCell(rows, ch, "Inserted");
    typeIntoCell(rows, num, "-3");
    click(Nav::Post);

    clickCell(1, ch);
    prompter_.answer(platform::Answer::Yes);
    click(Nav::Delete);
    ASSERT_TRUE(prompter_.scriptDone());
    EXPECT_EQ(prompter_.messages().back().text, "Delete record?");
    EXPECT_EQ(model()->rowCount(), rows);  // one gone, one added
    chooseMenu("CloseTable1");
    EXPECT_EQ(prompter_.messages().size(), 1u) << prompter_.messages().back().text;

    // What dbfread reads now.
    const QJsonObject after = dbfread(path);
    EXPECT_EQ(after["fields"], before["fields"]);
    QJsonArray expected = before["records"].toArray();
    QJsonArray first = expected[0].toArray();
    const QJsonArray beforeDeleted = before["deleted"].toArray();
    QJsonArray deleted = beforeDeleted;
    deleted.append(expected[1]);
    const QJsonArray types = [&] {
        QJsonArray t;
        for (const QJsonValue f : before["fields"].toArray())
            t.append(f["type"]);
        return t;
    }();
    // dbfread numbers the fields with _NullFlags; the grid leaves it out, so field index = column index here
    // (it is the last field).
    first[ch] = QString::fromUtf8("Zoë Ünal");
    first[num] = 1234.5;
    first[date] = "2024-02-29";
    if (stamp >= 0)
        first[stamp] = "2023-12-31 23:59:58";
    first[logical] = wasChecked != Qt::Checked;
    const QJsonArray got = after["records"].toArray();
    ASSERT_EQ(got.size(), expected.size());
    const QString memoText = got[0].toArray()[memo].toString();
    if (dBase4)  // dbfread reads a dBase IV memo 8 bytes too long
        EXPECT_TRUE(memoText.startsWith("New memo\r\nline two")) << memoText.toStdString();
    else
        EXPECT_EQ(memoText, "New memo\r\nline two");
    first[memo] = got[0].toArray()[memo];
    expected[0] = first;
    expected.removeAt(1);
    for (qsizetype r = 0; r + 1 < got.size(); ++r)
        EXPECT_EQ(json(got[r]), json(expected[r])) << "row " << r;
    EXPECT_EQ(rowsOf(after["deleted"].toArray()), rowsOf(deleted));

    const QJsonArray added = got.last().toArray();
    for (qsizetype f = 0; f < added.size(); ++f) {
        if (f == ch)
            EXPECT_EQ(added[f].toString(), "Inserted");
        else if (f == num)
            EXPECT_EQ(added[f].toDouble(), -3.0);
        else if (types[f] != "0")
            EXPECT_TRUE(added[f].isNull() || added[f] == QJsonValue("") || added[f] == QJsonValue(0.0))
                << "new row, field " << f << ": " << json(added[f]);
    }

    // The bytes: header as before apart from date and count, untouched records identical, the deleted one
    // only flagged, the edited one changed only inside the edited fields.
    const QByteArray bytesAfter = readFile(path);
    EXPECT_EQ(bytesAfter.at(0), bytesBefore.at(0));
    EXPECT_EQ(bytesAfter.mid(8, static_cast<qsizetype>(layout.headerLength) - 8),
              bytesBefore.mid(8, static_cast<qsizetype>(layout.headerLength) - 8));
    const dbf::RecordNumber edited = layout.live[0], removed = layout.live[1];
    const auto count = static_cast<dbf::RecordNumber>(static_cast<unsigned char>(bytesBefore[4]) |
                                                      static_cast<unsigned char>(bytesBefore[5]) << 8);
    for (dbf::RecordNumber n = 0; n < count; ++n) {
        const QByteArray was = record(bytesBefore, layout, n);
        QByteArray now = record(bytesAfter, layout, n);
        if (n == removed) {
            EXPECT_EQ(now.at(0), '*');
            now[0] = was[0];
        }
        if (n == edited) {
            for (int f : {ch, num, date, logical, memo, stamp}) {
                if (f < 0)
                    continue;
                const dbf::Field& field = layout.fields[static_cast<std::size_t>(f)];
                now.replace(static_cast<qsizetype>(field.offset), field.length,
                            was.mid(static_cast<qsizetype>(field.offset), field.length));
            }
            // A Visual FoxPro record's null flags may change with the values; the flags are checked by
            // dbfread's reading above.
        }
        EXPECT_EQ(now.toHex().toStdString(), was.toHex().toStdString()) << "record " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Levels, EditTest,
    ::testing::Values(EditCase{"made/db3memo.dbf", "NAME", "AMOUNT", "BORN", "ACTIVE", "NOTES", nullptr},
                      EditCase{"made/lo_db3memo.dbf", "NAME", "AMOUNT", "BORN", "ACTIVE", "NOTES", nullptr},
                      EditCase{"real/dbase_8b.dbf", "CHARACTER", "NUMERICAL", "DATE", "LOGICAL", "MEMO", nullptr},
                      EditCase{"made/tdbf_db4.dbf", "NAME", "AMOUNT", "BORN", "ACTIVE", "NOTES", nullptr},
                      EditCase{"made/fp2memo.dbf", "NAME", "AMOUNT", "BORN", "ACTIVE", "NOTES", nullptr},
                      EditCase{"made/vfpmemo.dbf", "NAME", "AMOUNT", "BORN", "ACTIVE", "NOTES", "STAMP"}),
    [](const ::testing::TestParamInfo<EditCase>& info) {
        QString name = QString::fromLatin1(info.param.fixture).section('/', -1).section('.', 0, 0);
        return name.toStdString();
    });

} // namespace
} // namespace dbfutility::test
