// The two statements the system issues, parsed and run on the native engine; everything else refused.
#include "db/SqlSelect.h"
#include "TestSupport.h"
#include "db/DbError.h"
#include <algorithm>
#include <gtest/gtest.h>
#include <thread>

namespace {

using dbtest::TempDir;

// The parsed parts: the table name as written, with its letter case and any dot kept; at most one
// equality test in WHERE; and ORDER BY columns whose direction is ascending unless DESC is given.
TEST(SqlParse, TheStatementShapesTheSystemIssues)
{
    // Line breaks between clauses and a mixed-case keyword such as Desc are accepted.
    const auto rgnpds = db::SqlSelect::parse("SELECT * \nFROM RGNPDS\nORDER BY \"Date Modified\" Desc");
    EXPECT_EQ(rgnpds.table, "RGNPDS");
    EXPECT_FALSE(rgnpds.where);
    ASSERT_EQ(rgnpds.orderBy.size(), 1u);
    EXPECT_EQ(rgnpds.orderBy[0].column, "Date Modified");
    EXPECT_TRUE(rgnpds.orderBy[0].descending);

    // Inside a literal a doubled quote stands for one quote, so 'O''BR0000' yields O'BR0000.
    const auto cases = db::SqlSelect::parse(
        "SELECT * FROM mwcas WHERE \"Chart Number\" = 'O''BR0000' ORDER BY \"Case Number\"");
    EXPECT_EQ(cases.table, "mwcas");
    ASSERT_TRUE(cases.where);
    EXPECT_EQ(cases.where->column, "Chart Number");
    EXPECT_EQ(cases.where->value.text, "O'BR0000");
    EXPECT_FALSE(cases.orderBy[0].descending);

    // Lowercase keywords, a double-quoted table name containing a dot, a bracketed column, an
    // empty literal, an explicit asc, a doubled double quote inside an identifier and a closing
    // semicolon are all accepted here.
    const auto variant = db::SqlSelect::parse(
        "select * from \"mwcas.adt\" where [Chart Number] = '' order by \"Case Number\" asc, \"x\"\"y\" DESC;");
    EXPECT_EQ(variant.table, "mwcas.adt");
    EXPECT_EQ(variant.where->value.text, "");
    ASSERT_EQ(variant.orderBy.size(), 2u);
    EXPECT_EQ(variant.orderBy[1].column, "x\"y");
    EXPECT_TRUE(variant.orderBy[1].descending);
    // An unquoted table name with a dot is kept whole, dot and extension included.
    EXPECT_EQ(db::SqlSelect::parse("SELECT * FROM mwcas.adt").table, "mwcas.adt");
}

// Every statement here must throw DbError with "Unsupported SQL" in its message; one that parses
// records a failure. In the 'A'' case the doubled quote is an escaped quote, so the literal runs
// on to the end of the text without being closed.
TEST(SqlParse, AnythingElseIsUnsupported)
{
    for (const char* sql : {
             "",
             "SELECT \"Chart Number\" FROM mwcas",
             "DELETE FROM mwcas",
             "UPDATE mwcas SET x = 1",
             "SELECT * FROM mwcas WHERE \"Chart Number\" = 'A' OR 1 = 1",
             "SELECT * FROM mwcas WHERE \"Chart Number\" = 'A'; DROP TABLE mwcas",
             "SELECT * FROM mwcas WHERE \"Chart Number\" = 'A'' ORDER BY \"Case Number\"",
             "SELECT * FROM mwcas WHERE \"Chart Number\" > 'A'",
             "SELECT * FROM mwcas WHERE \"Chart Number\" = \"Case Number\"",
             "SELECT * FROM mwcas ORDER BY",
             "SELECT * FROM mwcas, mwpat",
             "SELECT * FROM",
             "SELECT * FROM WHERE",
             "SELECT * FROM mwcas -- comment",
         }) {
        // Names the statement in any failure message, since all of them share one loop.
        SCOPED_TRACE(sql);
        try {
            db::SqlSelect::parse(sql);
            ADD_FAILURE() << "accepted";
        } catch (const db::DbError& e) {
            EXPECT_NE(std::string(e.what()).find("Unsupported SQL"), std::string::npos) << e.what();
        }
    }
}

// The values of one column in the rows of a query, in the query's order.
std::vector<std::string> queryColumn(db::Connection& connection, const std::string& sql, const std::string& column)
{
    // Runs the statement on the given connection and walks it from first() until eof(), reading
    // the named column of each row as text.
    db::Query q(connection);
    q.addSql(sql);
    q.open();
    std::vector<std::string> out;
    for (q.first(); !q.eof(); q.next())
        out.push_back(q.fieldByName(column).asString());
    return out;
}

// Writes two tables into a fresh folder and connects with that folder as the connect path. The
// files are named MWCAS.ADT and rgnpds.adt while the queries say mwcas and RGNPDS, so these tests
// pass only if table lookup ignores letter case.
class SqlRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Chart DOE000 has cases 9, 10, a NULL case number and a deleted case 11; the other rows
        // add a lowercase chart, a quote in a chart, a NULL chart and a blank chart.
        adt::TableWriter cas(dir / "MWCAS.ADT");
        cas.addColumn("Case Number", adt::Type::Integer)
            .addColumn("Chart Number", adt::Type::Character, 8)
            .addColumn("Description", adt::Type::Character, 20)
            .addColumn("Balance", adt::Type::Money);
        cas.addRow({9, "DOE000", "nine", 1});
        cas.addRow({10, "DOE000", "ten", 2});
        cas.addRow({2, "SMI000", "other patient", 3});
        cas.addRow({adt::null, "DOE000", "no number", 4});
        cas.addRow({3, "O'BR0000", "quoted", 5});
        cas.addRow({4, "doe000", "lower case", 6});
        // The deleted record must never appear in any result.
        cas.addDeletedRow({11, "DOE000", "deleted", 7});
        cas.addRow({20, adt::null, "no chart", 8});
        cas.addRow({21, "", "blank chart", 9});
        cas.write();

        adt::TableWriter np(dir / "rgnpds.adt");
        np.addColumn("Version", adt::Type::Character, 20).addColumn("Date Modified", adt::Type::Timestamp);
        np.addRow({"16.0", adt::Timestamp{{2010, 1, 5}, {8, 0}}});
        np.addRow({"17.0.1", adt::Timestamp{{2012, 6, 1}, {8, 0}}});
        np.addRow({"none", adt::null});
        // One millisecond before the 08:00 row on the same day, so descending order has to compare
        // the time down to the millisecond.
        np.addRow({"17.0.0", adt::Timestamp{{2012, 6, 1}, {7, 59, 59, 999}}});
        np.write();
        connection.setConnectPath(dir.path().string());
        connection.connect();
    }

    std::vector<std::string> run(const std::string& sql, const std::string& column)
    {
        return queryColumn(connection, sql, column);
    }

    TempDir dir;
    db::Connection connection;
};

// Only the three live DOE000 rows match: doe000 differs in letter case and case 11 is deleted. The
// NULL case number sorts first, then 9 before 10, which is numeric order (as text, "10" would come
// before "9").
TEST_F(SqlRun, CasesOfOnePatientInCaseNumberOrderNumbersAsNumbers)
{
    const auto rows = run("SELECT * FROM mwcas WHERE \"Chart Number\" = 'DOE000' ORDER BY \"Case Number\"", "Description");
    EXPECT_EQ(rows, (std::vector<std::string>{"no number", "nine", "ten"}));

    db::Query q(connection);
    q.addSql("SELECT * FROM mwcas WHERE \"Chart Number\" = 'DOE000' ORDER BY \"Case Number\"");
    q.open();
    // last() positions on the final row, case 10; recordCount() counts the three matches.
    q.last();
    EXPECT_EQ(q.fieldByName("Case Number").asString(), "10");
    EXPECT_EQ(q.recordCount(), 3u);
}

TEST_F(SqlRun, LiteralsWithQuotesAndNoMatch)
{
    EXPECT_EQ(run("SELECT * FROM mwcas WHERE \"Chart Number\" = 'O''BR0000' ORDER BY \"Case Number\"", "Case Number"),
              (std::vector<std::string>{"3"}));
    db::Query q(connection);
    q.addSql("SELECT * FROM mwcas WHERE \"Chart Number\" = 'NOBODY' ORDER BY \"Case Number\"");
    q.open();
    // With no matching rows last() leaves no current record, and fields then read as empty text
    // and as NULL.
    q.last();
    EXPECT_EQ(q.recordCount(), 0u);
    EXPECT_FALSE(q.hasCurrent());
    EXPECT_EQ(q.fieldByName("Description").asString(), "");
    EXPECT_TRUE(q.fieldByName("Case Number").isNull());
}

TEST_F(SqlRun, DescendingTimestampsNullLastAndEqualKeysKeepTheirOrder)
{
    // Descending: 17.0.1 at 08:00:00.000, 17.0.0 at 07:59:59.999, then 16.0, with the NULL
    // timestamp last.
    EXPECT_EQ(run("SELECT * \nFROM RGNPDS\nORDER BY \"Date Modified\" Desc", "Version"),
              (std::vector<std::string>{"17.0.1", "17.0.0", "16.0", "none"}));
    // Ascending byte order of the chart: NULL, then the blank chart, the three DOE000 rows in
    // their natural order, O'BR0000, SMI000, and lowercase doe000 last, after every uppercase
    // letter.
    EXPECT_EQ(run("SELECT * FROM mwcas ORDER BY \"Chart Number\"", "Description"),
              (std::vector<std::string>{"no chart", "blank chart", "nine", "ten", "no number", "quoted", "other patient",
                                        "lower case"}));
    // SQL: NULL equals nothing, not even the empty text.
    EXPECT_EQ(run("SELECT * FROM mwcas WHERE \"Chart Number\" = ''", "Description"), (std::vector<std::string>{"blank chart"}));
    // A Money column compared with an unquoted number: the row whose balance is 2 is case 10.
    EXPECT_EQ(run("SELECT * FROM mwcas WHERE Balance = 2.0", "Case Number"), (std::vector<std::string>{"10"}));
}

// addSql sits outside the try, so even LIMIT is refused only when open() runs; each error carries
// the given fragment and leaves the query closed.
TEST_F(SqlRun, MissingTableOrColumnIsAnError)
{
    for (const auto& [sql, message] : std::vector<std::pair<std::string, std::string>>{
             {"SELECT * FROM mwnone", "Table not found"},
             {"SELECT * FROM mwcas WHERE \"Chart\" = 'A'", "Column not found: Chart"},
             {"SELECT * FROM mwcas ORDER BY \"Case\"", "Column not found: Case"},
             {"SELECT * FROM mwcas WHERE \"Case Number\" = 'abc'", "is not a number"},
             {"SELECT * FROM mwcas LIMIT 1", "Unsupported SQL"}}) {
        SCOPED_TRACE(sql);
        db::Query q(connection);
        q.addSql(sql);
        try {
            q.open();
            ADD_FAILURE() << "opened";
        } catch (const db::DbError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
        EXPECT_FALSE(q.isOpen());
    }
}

// A table of several MiB, whose halves may be scanned by two threads at once (while one session is open): the rows of a query come in the
// table's natural order (or the ORDER BY's, equal keys in natural order), from both halves and around their
// border, deleted records left out, however often it runs.
TEST(SqlLongTable, RowsComeInNaturalOrderFromEveryPartOfTheTable)
{
    TempDir dir;
    // 1,200 rows of about 4,000 bytes each, the "several MiB" the test needs.
    const int rows = 1200; // 4,000-byte records: about 4.8 MB
    std::vector<std::string> natural;
    {
        adt::TableWriter cas(dir / "mwcas.adt");
        cas.addColumn("Case Number", adt::Type::Integer)
            .addColumn("Chart Number", adt::Type::Character, 8)
            .addColumn("Notes", adt::Type::Character, 3987);
        for (int i = 0; i < rows; ++i) {
            // Wanted rows: every 97th index, indexes 595 to 605 around the middle row 600, and the
            // last row 1199.
            const bool wanted = i % 97 == 0 || (i >= 595 && i <= 605) || i == rows - 1;
            const std::string chart = wanted ? "DOE000" : "X" + std::to_string(i);
            // For example i = 1 gives 919 and i = 2 gives 838; i and i + 1000 share a number, so
            // equal keys occur.
            const int caseNumber = (i * 7919) % 1000; // not in the table's order; some repeat
            // Wanted rows with i % 3 == 1, such as 97, 595 and 601, are written deleted and must
            // not come back.
            if (wanted && i % 3 == 1) {
                cas.addDeletedRow({caseNumber, chart, "deleted " + std::to_string(i)});
                continue;
            }
            cas.addRow({caseNumber, chart, "row " + std::to_string(i)});
            if (wanted)
                natural.push_back("row " + std::to_string(i));
        }
        cas.write();
    }
    db::Connection connection;
    connection.setConnectPath(dir.path().string());
    connection.connect();
    auto query = [&](const std::string& sql, const char* column) { return queryColumn(connection, sql, column); };
    std::vector<std::string> byCase = natural;
    // Recomputes each row's case number from its "row N" text (substr(4) skips "row ");
    // stable_sort keeps equal case numbers in natural order, as ORDER BY must.
    std::stable_sort(byCase.begin(), byCase.end(), [](const std::string& a, const std::string& b) {
        auto key = [](const std::string& r) { return (std::stoi(r.substr(4)) * 7919) % 1000; };
        return key(a) < key(b);
    });
    // Five runs on one connection, so a result that varies from run to run shows up.
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(query("SELECT * FROM mwcas WHERE \"Chart Number\" = 'DOE000'", "Notes"), natural);
        EXPECT_EQ(query("SELECT * FROM mwcas WHERE \"Chart Number\" = 'DOE000' ORDER BY \"Case Number\"", "Notes"),
                  byCase);
        // The chart of the second-to-last row, which matches only itself.
        EXPECT_EQ(query("SELECT * FROM mwcas WHERE \"Chart Number\" = 'X1198'", "Notes"),
                  (std::vector<std::string>{"row 1198"}));
    }
    // Queries on several threads at once, each with its own session: one that finds itself alone may have the
    // helper while the others start and scan alone.
    connection.disconnect();
    // got[t] holds the first run's rows and is replaced by any later run that differs from
    // natural, so one bad run is not hidden by good runs after it. Each thread writes only its own
    // element and the vector is never resized.
    std::vector<std::vector<std::string>> got(3);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < got.size(); ++t) {
        // Each thread opens a Connection of its own, so every query runs in a separate session.
        threads.emplace_back([&, t] {
            db::Connection own;
            own.setConnectPath(dir.path().string());
            own.connect();
            for (int run = 0; run < 5; ++run) {
                const std::vector<std::string> rows =
                    queryColumn(own, "SELECT * FROM mwcas WHERE \"Chart Number\" = 'DOE000'", "Notes");
                if (run == 0 || rows != natural)
                    got[t] = rows;
            }
        });
    }
    // All threads are joined before got is read.
    for (auto& t : threads)
        t.join();
    for (const auto& rows : got)
        EXPECT_EQ(rows, natural);
}

// Tests and lookups compare the stored bytes where they lie; these cases hold what decoding every value and
// comparing it would give: letter case of CICharacter columns, trailing and leading blanks, NULL, 8-bit
// bytes, numbers of each width, deleted records; dates still sort as dates among the rows that match.
class InPlaceCompare : public ::testing::Test {
protected:
    // Rows cover leading and trailing blanks, NULL, the empty text, 8-bit bytes, a value filling
    // the whole 6-byte width, negative and smallest Money values, -0.0 and a deleted copy of row
    // 1.
    void SetUp() override
    {
        adt::TableWriter t(dir / "mix.adt");
        t.addColumn("Id", adt::Type::Integer)
            .addColumn("Name", adt::Type::Character, 6)
            .addColumn("Code", adt::Type::CICharacter, 6)
            .addColumn("Count", adt::Type::ShortInt)
            .addColumn("Amount", adt::Type::Money)
            .addColumn("Rate", adt::Type::Double)
            .addColumn("Born", adt::Type::Date);
        t.addRow({1, "abc", "abc", 5, 1.5, 0.25, adt::Date{1990, 1, 2}});
        t.addRow({2, "ABC", "ABC", -5, -1.5, 0.5, adt::Date{1980, 5, 6}});
        t.addRow({3, " abc", "Abc ", 0, 0.0, adt::null, adt::null});
        t.addRow({4, adt::null, adt::null, adt::null, adt::null, adt::null, adt::Date{2000, 1, 1}});
        t.addRow({5, "", "", 7, 1.5, 0.25, adt::Date{1970, 1, 1}});
        t.addRow({6, "\xE4" "bc", "\xE4" "BC", 5, adt::null, 1.0e10, adt::Date{1999, 9, 9}});
        t.addRow({7, "\xC4" "BC", "\xC4" "bc", -32767, 0.0001, -0.0, adt::Date{1999, 9, 8}});
        t.addRow({8, "abcdef", "ABCDEF", 0, 100.0, 0.0, adt::null});
        t.addDeletedRow({9, "abc", "abc", 5, 1.5, 0.25, adt::Date{1990, 1, 2}});
        t.write();
        connection.setConnectPath(dir.path().string());
        connection.connect();
    }

    // Runs a query and gives the Id of each row in result order.
    std::vector<std::string> ids(const std::string& sql)
    {
        db::Query q(connection);
        q.addSql(sql);
        q.open();
        std::vector<std::string> out;
        for (q.first(); !q.eof(); q.next())
            out.push_back(q.fieldByName("Id").asString());
        return out;
    }

    // The rows whose decoded value equals the literal, compared as the column's type compares.
    std::vector<std::string> decodedIds(const std::string& column, const std::string& literal)
    {
        // Drops trailing blanks only; for a case-insensitive column it also uppercases ASCII a to
        // z, leaving 8-bit bytes as they are, so \xE4bc and \xC4BC stay different.
        auto fold = [](std::string s, bool ci) {
            while (!s.empty() && s.back() == ' ')
                s.pop_back();
            if (ci)
                for (char& c : s)
                    if (c >= 'a' && c <= 'z')
                        c = static_cast<char>(c - 32);
            return s;
        };
        // Walks the table directly, not through SQL, and must skip the deleted record, since the
        // Id = 9 case expects no row.
        db::Table t(connection);
        t.setTableName("mix.adt");
        t.open();
        std::vector<std::string> out;
        for (t.first(); !t.eof(); t.next()) {
            const db::Field f = t.fieldByName(column);
            const db::Value v = f.value();
            // NULL equals nothing, not even an empty literal, so Name = '' finds only row 5.
            if (v.isNull())
                continue;
            bool same;
            if (v.kind == db::Value::Kind::Text) {
                const bool ci = f.type() == db::ColumnType::CICharacter;
                same = fold(v.bytes, ci) == fold(literal, ci);
            } else {
                // Money is read here as an integer in ten-thousandths: 15000 / 10000.0 gives 1.5.
                const double x = v.kind == db::Value::Kind::Double  ? v.number
                                 : v.kind == db::Value::Kind::Money ? static_cast<double>(v.integer) / 10000.0
                                                                    : static_cast<double>(v.integer);
                // -0.0 == 0.0 holds in floating point, so Rate = '0' matches both row 7 and row 8.
                same = x == std::stod(literal);
            }
            if (same)
                out.push_back(t.fieldByName("Id").asString());
        }
        return out;
    }

    TempDir dir;
    db::Connection connection;
};

TEST_F(InPlaceCompare, WhereGivesWhatComparingDecodedValuesGives)
{
    using V = std::vector<std::string>;
    // Examples: trailing blanks in the literal are ignored, a leading blank is not; "abcdefg" is
    // longer than the 6-byte column and "ab" is only a prefix, so both find nothing; Code 'aBc'
    // also matches row 3's "Abc "; Count '0' leaves out the NULL of row 4.
    const struct {
        const char* column;
        std::string literal;
        V expected;
    } cases[] = {
        {"Name", "abc", V{"1"}},
        {"Name", "abc   ", V{"1"}},
        {"Name", " abc", V{"3"}},
        {"Name", "ABC", V{"2"}},
        {"Name", "", V{"5"}},
        {"Name", "abcdef", V{"8"}},
        {"Name", "abcdefg", V{}},
        {"Name", "ab", V{}},
        {"Name", "\xE4" "bc", V{"6"}},
        {"Code", "aBc", V{"1", "2", "3"}},
        {"Code", "", V{"5"}},
        {"Code", "abcdef", V{"8"}},
        {"Code", "\xE4" "bc", V{"6"}},
        {"Code", "\xC4" "BC", V{"7"}},
        {"Count", "5", V{"1", "6"}},
        {"Count", "-32767", V{"7"}},
        {"Count", "0", V{"3", "8"}},
        {"Amount", "1.5", V{"1", "5"}},
        {"Amount", "0.0001", V{"7"}},
        {"Amount", "0", V{"3"}},
        {"Rate", "0.25", V{"1", "5"}},
        {"Rate", "0", V{"7", "8"}},
        {"Rate", "1e10", V{"6"}},
        {"Id", "9", V{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " = '" + c.literal + "'");
        // None of the literals contains a single quote, so plain concatenation builds a valid
        // statement.
        const V got = ids("SELECT * FROM mix WHERE \"" + std::string(c.column) + "\" = '" + c.literal + "'");
        EXPECT_EQ(got, c.expected);
        // Each case is checked twice: against the fixed list and against the decoded walk.
        EXPECT_EQ(got, decodedIds(c.column, c.literal));
    }
    // Rows 1, 2 and 3 match; by Born ascending, row 3's NULL date comes first, then 1980 (row 2),
    // then 1990 (row 1).
    EXPECT_EQ(ids("SELECT * FROM mix WHERE Code = 'ABC' ORDER BY Born"), (V{"3", "2", "1"}));
    // Rows 1 (1990) and 6 (1999) match; descending puts 6 first.
    EXPECT_EQ(ids("SELECT * FROM mix WHERE Count = 5 ORDER BY Born DESC"), (V{"6", "1"}));
}

TEST_F(InPlaceCompare, SeveralLookupsInOnePassFindWhatLocateFinds)
{
    db::Table t(connection);
    t.setTableName("mix.adt");
    t.open();
    // A lookup compares the text as presented, letter case included even in a CICharacter column; NULL
    // reads as the empty text.
    for (const char* column : {"Name", "Code"}) {
        SCOPED_TRACE(column);
        const std::vector<std::string> texts = {"ABC", "", "nobody", "abc", "ABC", "\xC4" "BC", "abcdef", " abc",
                                                "Abc", "abc "};
        // One call gives a record position or notFound for each text, duplicates included, which
        // is checked against a separate locate() on a fresh table.
        const std::vector<std::size_t> found = t.locateEach(column, texts);
        ASSERT_EQ(found.size(), texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            SCOPED_TRACE(texts[i]);
            db::Table one(connection);
            one.setTableName("mix.adt");
            one.open();
            if (!one.locate(column, texts[i])) {
                EXPECT_EQ(found[i], db::DataSet::notFound);
                continue;
            }
            ASSERT_NE(found[i], db::DataSet::notFound);
            // Moving to the returned position must show the same record as locate(), holding
            // exactly the text searched for.
            t.moveTo(found[i]);
            EXPECT_EQ(t.fieldByName("Id").asString(), one.fieldByName("Id").asString());
            EXPECT_EQ(t.fieldByName(column).asString(), texts[i]);
        }
    }
    const std::vector<std::size_t> names = t.locateEach("Name", {"abcdef", "nobody", "abc", ""});
    t.moveTo(names[0]);
    EXPECT_EQ(t.fieldByName("Id").asString(), "8");
    EXPECT_EQ(names[1], db::DataSet::notFound);
    t.moveTo(names[2]);
    EXPECT_EQ(t.fieldByName("Id").asString(), "1");
    // The whole record is read at that position, not just the searched column.
    EXPECT_EQ(t.fieldByName("Born").asDateTime().year, 1990);
    t.moveTo(names[3]);
    EXPECT_EQ(t.fieldByName("Id").asString(), "4"); // NULL before the empty text of row 5
    // Positions start at zero: "abc" is row 1 at 0 and "ABC" row 2 at 1, while "aBc" matches
    // neither because the letter case must agree.
    EXPECT_EQ(t.locateEach("Code", {"abc", "ABC", "aBc"}),
              (std::vector<std::size_t>{0, 1, db::DataSet::notFound}));
}

} // namespace
