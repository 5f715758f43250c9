// tools/dbf2csv: the table as CSV, live rows only, values in their text forms.
#include "TestSupport.h"
#include <gtest/gtest.h>

using namespace dbftest;
using dbf::Value;

TEST(Dbf2Csv, PrintsLiveRowsWithTheirTextForms)
{
    TempDir dir;
    const std::string path = dir.file("t.dbf");
    // The fields cover each text form the tool prints: a numeric with one decimal, a date, a
    // date-time, a logical, a memo, and a character field whose fifth spec member is true, as for
    // the nullable OPT field of the write tests.
    dbf::Table::create(path, 0x30,
                       {{"NAME", 'C', 12}, {"QTY", 'N', 6, 1}, {"BORN", 'D'}, {"SEEN", 'T'}, {"OK", 'L'},
                        {"NOTES", 'M'}, {"OPT", 'C', 4, 0, true}});
    {
        dbf::Table t;
        t.open(path);
        t.appendRow({Value::text("Doe, \"Jo\""), Value::number(2.5), Value::date(1999, 12, 31),
                     Value::dateTime({2024, 2, 29, 8, 5, 9}), Value::logical(true), Value::text("line 1\r\nline 2"),
                     Value::text("x")});
        t.appendRow({Value::text("gone")});
        // Record 1 is deleted, so the expected output holds the header line and only two rows.
        t.markDeleted(1);
        t.appendRow({Value::text("\xe9t\xe9"), Value(), Value(), Value(), Value::logical(false)});
    }
    const auto r = run(quote(DBF2CSV) + " " + quote(path));
    ASSERT_EQ(r.status, 0) << r.output;
    // A cell holding a comma, a quote or a line break is wrapped in quotes with its inner quotes
    // doubled, and the CRLF stays inside the quoted cell; values not given print as empty cells.
    EXPECT_EQ(r.output, "NAME,QTY,BORN,SEEN,OK,NOTES,OPT\n"
                        "\"Doe, \"\"Jo\"\"\",2.5,1999-12-31,2024-02-29 08:05:09,T,\"line 1\r\nline 2\",x\n"
                        "\xe9t\xe9,,,,F,,\n");
    // run merges stderr into the output, so the error text must name the missing file.
    const auto bad = run(quote(DBF2CSV) + " " + quote(dir.file("missing.dbf")));
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.output.find("missing.dbf"), std::string::npos) << bad.output;
}
