/*
 * Checks that every sample DBF fixture, opened through the form, shows in its grid what
 * python3-dbfread reads from the same file. The test copies each fixture and opens it. For the two
 * refused names it expects exactly one new error box and a hidden grid. For the rest it compares
 * column titles with dbfread's field names minus any type "0" field, then the row count, then each
 * cell through mismatch, which allows for known per-type differences.
 */
#include "FormTest.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

namespace dbfutility::test {
namespace {

// What the grid shows of one cell compared with what python3-dbfread reads from the same file.
std::string mismatch(const QAbstractItemModel* model, int row, int column, const QString& type,
                     const QJsonValue& expected, bool dBase4)
{
    // The display text is compared for most types, but memo cells are compared through the edit
    // role text.
    const QModelIndex index = model->index(row, column);
    const QString shown = index.data().toString();
    const QString edit = index.data(Qt::EditRole).toString();
    auto explain = [&](const QString& got) {
        return "shows \"" + got.toStdString() + "\", dbfread reads " +
               QString::fromUtf8(QJsonDocument(QJsonArray{expected}).toJson(QJsonDocument::Compact)).toStdString();
    };
    if (type == "L") {
        // A null logical must show as partially checked; true expects Checked and false Unchecked.
        const int want = expected.isNull() ? Qt::PartiallyChecked : expected.toBool() ? Qt::Checked : Qt::Unchecked;
        return index.data(Qt::CheckStateRole).toInt() == want ? "" : explain(index.data(Qt::CheckStateRole).toString());
    }
    if (expected.isNull())
        return shown.isEmpty() ? "" : explain(shown);
    // dbfread's JSON marks binary values with a "bytes:" prefix; the grid is only expected to show
    // "(binary)" for them.
    if (expected.isString() && expected.toString().startsWith("bytes:"))
        return shown == "(binary)" ? "" : explain(shown);
    if (expected.isDouble()) {
        bool ok = false;
        const double got = shown.toDouble(&ok);
        const double want = expected.toDouble();
        // The tolerance is relative above 1 and absolute below: for 1234.5 a difference up to
        // about 1.2e-6 passes, for 0.25 only up to 1e-9.
        return ok && std::fabs(got - want) <= 1e-9 * std::max(1.0, std::fabs(want)) ? "" : explain(shown);
    }
    const QString want = expected.toString();
    if (type == "M") {
        // dbfread reads a dBase IV memo 8 bytes too long (it counts the block header).
        if (dBase4)
            return want.startsWith(edit) && !edit.isEmpty() ? "" : explain(edit);
        return edit == want ? "" : explain(edit);
    }
    if (type == "T") {
        // The grid rounds the stored milliseconds to the nearest second, dbfread cuts them off.
        const QDateTime got = QDateTime::fromString(shown, "yyyy-MM-dd HH:mm:ss");
        const QDateTime cut = QDateTime::fromString(want, "yyyy-MM-dd HH:mm:ss");
        // With dbfread reading 12:00:00 and the grid showing 12:00:01, the cell passes; any other
        // difference fails.
        return got.isValid() && (got == cut || got == cut.addSecs(1)) ? "" : explain(shown);
    }
    if (type == "V")  // dbfread does not honour the stored length of a Varchar
        return want.startsWith(shown) ? "" : explain(shown);
    return shown == want ? "" : explain(shown);
}

class ContentTest : public FormTest {};

// Every sample table: the grid has the table's fields as columns (in order, hidden _NullFlags left out) and its
// live rows, every cell as python3-dbfread reads it; the two levels the layer refuses give the message.
TEST_F(ContentTest, EverySampleTableShowsWhatDbfreadReads)
{
    if (!haveDbfread())
        GTEST_SKIP() << "python3-dbfread is not installed (a Linux program: the Windows build goes without it)";
    const QStringList refused = {"dbase_02.dbf", "dbase_8c.dbf"};
    int tables = 0;
    for (const QString& folder : QStringList{"real", "made"}) {
        for (const QString& name : QDir(fixtureDir() + "/" + folder).entryList({"*.dbf"}, QDir::Files, QDir::Name)) {
            SCOPED_TRACE((folder + "/" + name).toStdString());
            const QString path = copy(folder + "/" + name);
            // The message count is taken before opening, so exactly one new box is required for a
            // refused file.
            const std::size_t boxes = prompter_.messages().size();
            openTable(path);
            if (refused.contains(name)) {
                EXPECT_EQ(shown("This is not a valid DBF File."), static_cast<int>(boxes) + 1);
                EXPECT_FALSE(grid()->isVisible());
                continue;
            }
            ASSERT_EQ(prompter_.messages().size(), boxes) << prompter_.messages().back().text;
            ASSERT_TRUE(grid()->isVisible());
            ++tables;

            const QJsonObject table = dbfread(path);
            // The first header byte being 0x8B marks a dBase IV table with memo, which turns on
            // the memo length allowance.
            const bool dBase4 = static_cast<unsigned char>(readFile(path).at(0)) == 0x8B;
            QStringList types, names;
            for (const QJsonValue f : table["fields"].toArray()) {
                types << f["type"].toString();
                names << f["name"].toString();
            }
            QStringList titles;
            for (int c = 0; c < model()->columnCount(); ++c)
                titles << model()->headerData(c, Qt::Horizontal).toString();
            QStringList visible = names;
            // Only the first type "0" field is removed from the expected titles.
            if (types.contains("0"))
                visible.removeAt(types.indexOf("0"));
            EXPECT_EQ(titles, visible);

            const QJsonArray records = table["records"].toArray();
            ASSERT_EQ(model()->rowCount(), records.size());
            int failures = 0;
            for (int r = 0; r < records.size(); ++r) {
                const QJsonArray values = records[r].toArray();
                // f walks dbfread's fields and c the grid's columns; c advances only for shown
                // fields, so the two stay aligned past a skipped field.
                for (int f = 0, c = 0; f < types.size(); ++f) {
                    if (types[f] == "0")
                        continue;
                    const std::string why = mismatch(model(), r, c, types[f], values[f], dBase4);
                    // Every mismatch is counted, but only the first five per table are reported.
                    if (!why.empty() && ++failures <= 5)
                        ADD_FAILURE() << "row " << r << " " << names[f].toStdString() << ": " << why;
                    ++c;
                }
            }
            EXPECT_EQ(failures, 0);
        }
    }
    // Refused tables do not count toward this total.
    EXPECT_EQ(tables, 17);
}

} // namespace
} // namespace dbfutility::test
