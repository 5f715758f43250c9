// The two statements the system issues, parsed and run on the native engine; everything else refused.
#include "db/SqlSelect.h"
#include "TestSupport.h"
#include "db/DbError.h"
#include <gtest/gtest.h>

namespace {

using dbtest::TempDir;

TEST(SqlParse, TheStatementShapesTheSystemIssues)
{
    const auto rgnpds = db::SqlSelect::parse("SELECT * \nFROM RGNPDS\nORDER BY \"Date Modified\" Desc");
    EXPECT_EQ(rgnpds.table, "RGNPDS");
    EXPECT_FALSE(rgnpds.where);
    ASSERT_EQ(rgnpds.orderBy.size(), 1u);
    EXPECT_EQ(rgnpds.orderBy[0].column, "Date Modified");
    EXPECT_TRUE(rgnpds.orderBy[0].descending);

    const auto cases = db::SqlSelect::parse(
        "SELECT * FROM mwcas WHERE \"Chart Number\" = 'O''BR0000' ORDER BY \"Case Number\"");
    EXPECT_EQ(cases.table, "mwcas");
    ASSERT_TRUE(cases.where);
    EXPECT_EQ(cases.where->column, "Chart Number");
    EXPECT_EQ(cases.where->value.text, "O'BR0000");
    EXPECT_FALSE(cases.orderBy[0].descending);

    const auto variant = db::SqlSelect::parse(
        "select * from \"mwcas.adt\" where [Chart Number] = '' order by \"Case Number\" asc, \"x\"\"y\" DESC;");
    EXPECT_EQ(variant.table, "mwcas.adt");
    EXPECT_EQ(variant.where->value.text, "");
    ASSERT_EQ(variant.orderBy.size(), 2u);
    EXPECT_EQ(variant.orderBy[1].column, "x\"y");
    EXPECT_TRUE(variant.orderBy[1].descending);
    EXPECT_EQ(db::SqlSelect::parse("SELECT * FROM mwcas.adt").table, "mwcas.adt");
}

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
        SCOPED_TRACE(sql);
        try {
            db::SqlSelect::parse(sql);
            ADD_FAILURE() << "accepted";
        } catch (const db::DbError& e) {
            EXPECT_NE(std::string(e.what()).find("Unsupported SQL"), std::string::npos) << e.what();
        }
    }
}

class SqlRun : public ::testing::Test {
protected:
    void SetUp() override
    {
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
        cas.addDeletedRow({11, "DOE000", "deleted", 7});
        cas.addRow({20, adt::null, "no chart", 8});
        cas.addRow({21, "", "blank chart", 9});
        cas.write();

        adt::TableWriter np(dir / "rgnpds.adt");
        np.addColumn("Version", adt::Type::Character, 20).addColumn("Date Modified", adt::Type::Timestamp);
        np.addRow({"16.0", adt::Timestamp{{2010, 1, 5}, {8, 0}}});
        np.addRow({"17.0.1", adt::Timestamp{{2012, 6, 1}, {8, 0}}});
        np.addRow({"none", adt::null});
        np.addRow({"17.0.0", adt::Timestamp{{2012, 6, 1}, {7, 59, 59, 999}}});
        np.write();
        connection.setConnectPath(dir.path().string());
        connection.connect();
    }

    std::vector<std::string> run(const std::string& sql, const std::string& column)
    {
        db::Query q(connection);
        q.addSql(sql);
        q.open();
        std::vector<std::string> out;
        for (q.first(); !q.eof(); q.next())
            out.push_back(q.fieldByName(column).asString());
        return out;
    }

    TempDir dir;
    db::Connection connection;
};

TEST_F(SqlRun, CasesOfOnePatientInCaseNumberOrderNumbersAsNumbers)
{
    const auto rows = run("SELECT * FROM mwcas WHERE \"Chart Number\" = 'DOE000' ORDER BY \"Case Number\"", "Description");
    EXPECT_EQ(rows, (std::vector<std::string>{"no number", "nine", "ten"}));

    db::Query q(connection);
    q.addSql("SELECT * FROM mwcas WHERE \"Chart Number\" = 'DOE000' ORDER BY \"Case Number\"");
    q.open();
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
    q.last();
    EXPECT_EQ(q.recordCount(), 0u);
    EXPECT_FALSE(q.hasCurrent());
    EXPECT_EQ(q.fieldByName("Description").asString(), "");
    EXPECT_TRUE(q.fieldByName("Case Number").isNull());
}

TEST_F(SqlRun, DescendingTimestampsNullLastAndEqualKeysKeepTheirOrder)
{
    EXPECT_EQ(run("SELECT * \nFROM RGNPDS\nORDER BY \"Date Modified\" Desc", "Version"),
              (std::vector<std::string>{"17.0.1", "17.0.0", "16.0", "none"}));
    EXPECT_EQ(run("SELECT * FROM mwcas ORDER BY \"Chart Number\"", "Description"),
              (std::vector<std::string>{"no chart", "blank chart", "nine", "ten", "no number", "quoted", "other patient",
                                        "lower case"}));
    // SQL: NULL equals nothing, not even the empty text.
    EXPECT_EQ(run("SELECT * FROM mwcas WHERE \"Chart Number\" = ''", "Description"), (std::vector<std::string>{"blank chart"}));
    EXPECT_EQ(run("SELECT * FROM mwcas WHERE Balance = 2.0", "Case Number"), (std::vector<std::string>{"10"}));
}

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

} // namespace
