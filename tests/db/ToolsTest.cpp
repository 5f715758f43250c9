// The command-line tools, run as the real programs.
#include "TestSupport.h"
#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

using dbtest::TempDir;

// Build folder path given to the compiler as a macro; every tool path is built from it.
const std::string binaryDir = DOVEX_BINARY_DIR;

struct Result {
    int status = -1;
    std::string output;
};

// Runs the command through the shell and collects its standard output only, so callers append 2>&1
// to see errors. The status is the exit code, or -1 if popen fails or the process did not exit
// normally.
Result run(const std::string& command)
{
    Result r;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return r;
    std::array<char, 4096> buf;
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;)
        r.output.append(buf.data(), n);
    const int s = pclose(p);
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return r;
}

// Single quotes keep paths with blanks as one shell word.
std::string quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Fixed forms in the expected output: CRLF line ends; fields holding a comma, quote or line break
// are quoted with quotes doubled; trailing blanks of Character are dropped but a Memo keeps its
// own; Money prints four decimals and Numeric its declared two; Binary and Raw print as lowercase
// hex; NULL prints empty.
TEST(Adt2Csv, PrintsEveryTypeInItsFixedForm)
{
    TempDir dir;
    {
        adt::TableWriter w(dir / "all.adt");
        w.addColumn("Name", adt::Type::Character, 12)
            .addColumn("Active", adt::Type::Logical)
            .addColumn("Born", adt::Type::Date)
            .addColumn("At", adt::Type::Time)
            .addColumn("Seen", adt::Type::Timestamp)
            .addColumn("Count", adt::Type::Integer)
            .addColumn("Small", adt::Type::ShortInt)
            .addColumn("Id", adt::Type::AutoInc)
            .addColumn("Fee", adt::Type::Money)
            .addColumn("Rate", adt::Type::Numeric, 7, 2)
            .addColumn("Ratio", adt::Type::Double)
            .addColumn("Notes", adt::Type::Memo)
            .addColumn("Picture", adt::Type::Binary)
            .addColumn("Key", adt::Type::Raw, 2);
        w.addRow({"Doe, \"Jo\"  ", true, adt::Date{1984, 2, 29}, adt::Time{9, 5, 7, 3},
                  adt::Timestamp{{2011, 3, 15}, {9, 32, 0, 250}}, -42, 7, adt::null, "95", 12.5, 0.1,
                  "two\r\nlines ", adt::Bytes{"\x01\xab"}, adt::Bytes{std::string("\0\xff", 2)}});
        // The AutoInc column is NULL in both rows, yet 1 and 2 are expected in the output.
        w.addRow({adt::null, adt::null, adt::null, adt::null, adt::null, adt::null, adt::null, adt::null, adt::null,
                  adt::null, adt::null, adt::null, adt::null, adt::Bytes{"AB"}});
        w.write();
    }
    const Result r = run(binaryDir + "/tools/adt2csv/adt2csv " + quote(dir / "all.adt"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output,
              "Name,Active,Born,At,Seen,Count,Small,Id,Fee,Rate,Ratio,Notes,Picture,Key\r\n"
              "\"Doe, \"\"Jo\"\"\",T,1984-02-29,09:05:07.003,2011-03-15 09:32:00.250,-42,7,1,95.0000,12.50,0.1,"
              "\"two\r\nlines \",01ab,00ff\r\n"
              ",,,,,,,2,,,,,,4142\r\n");
}

TEST(Adt2Csv, ReportsAnErrorWithoutPartialGarbage)
{
    TempDir dir;
    dbtest::writeBytes(dir / "bad.adt", "not a table at all");
    // A malformed file gives exit status 1 and a message naming the file; running without
    // arguments gives status 2.
    const Result r = run(binaryDir + "/tools/adt2csv/adt2csv " + quote(dir / "bad.adt") + " 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("bad.adt: file is too short for a table header"), std::string::npos) << r.output;
    EXPECT_EQ(run(binaryDir + "/tools/adt2csv/adt2csv 2>/dev/null").status, 2);
}

TEST(Adi2Csv, PrintsTagsAndEntriesAsTheTableGivesThem)
{
    TempDir dir;
    {
        adt::TableWriter w(dir / "mwpat.adt");
        w.addColumn("Chart Number", adt::Type::Character, 8)
            .addColumn("Name", adt::Type::Character, 10)
            .addColumn("Count", adt::Type::Integer)
            .addColumn("Born", adt::Type::Date);
        // The third argument to the Name tag gives it the UPPER() expression in the listing below.
        w.addIndexTag("CHART", "Chart Number");
        w.addIndexTag("Name", "Name", true);
        w.addIndexTag("COUNT", "Count");
        w.addIndexTag("BORN", "Born");
        w.addRow({"SMI0001", "M\xFCller, J", -2, adt::Date{1984, 2, 29}});
        w.addRow({"DOE0000", "doe", 10, adt::Date{1970, 1, 1}});
        w.addDeletedRow({"OLD0000", "old", 3, adt::Date{1990, 1, 1}});
        w.addRow({"DOE0000", "Doe", 0, adt::Date{2011, 3, 15}});
        w.write();
    }
    const std::string tool = binaryDir + "/tools/adi2csv/adi2csv ";
    const Result tags = run(tool + quote(dir / "mwpat.adi"));
    EXPECT_EQ(tags.status, 0);
    // Tags are listed in name order; F1 to F4 are the column positions.
    EXPECT_EQ(tags.output, "Tag,Expression,Condition,Key Length,Unique,Descending,Header Page,Root Page\r\n"
                           "BORN,F4,,8,F,F,12,14\r\n"
                           "CHART,F1,,8,F,F,3,5\r\n"
                           "COUNT,F3,,8,F,F,9,11\r\n"
                           "NAME,UPPER(F2),,10,F,F,6,8\r\n");
    // Record numbers count the deleted third record, so the last live row is 4, and the deleted
    // one has no entry.
    EXPECT_EQ(run(tool + quote(dir / "mwpat.adi") + " chart").output, "Key,Record\r\nDOE0000,2\r\nDOE0000,4\r\nSMI0001,1\r\n");
    EXPECT_EQ(run(tool + quote(dir / "mwpat.adi") + " name").output,
              "Key,Record\r\nDOE,2\r\nDOE,4\r\n\"M\xFCLLER, J\",1\r\n"); // UPPER(): ASCII letters only
    // Integer keys come out in numeric order: -2, 0, 10.
    EXPECT_EQ(run(tool + quote(dir / "mwpat.adi") + " COUNT").output, "Key,Record\r\n-2,1\r\n0,4\r\n10,2\r\n");
    EXPECT_EQ(run(tool + quote(dir / "mwpat.adi") + " BORN").output,
              "Key,Record\r\n1970-01-01,2\r\n1984-02-29,1\r\n2011-03-15,4\r\n");
    // Without the table beside it the tool can no longer decode keys and prints them as raw hex,
    // in the same order.
    std::filesystem::remove(dir / "mwpat.adt");
    EXPECT_EQ(run(tool + quote(dir / "mwpat.adi") + " COUNT").output,
              "Key,Record\r\n3fffffffffffffff,1\r\n8000000000000000,4\r\nc024000000000000,2\r\n");
    const Result missing = run(tool + quote(dir / "mwpat.adi") + " NOSUCH 2>&1");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("no tag NOSUCH"), std::string::npos);
    // 2048 bytes of 'x' are not taken as an index.
    dbtest::writeBytes(dir / "bad.adi", std::string(2048, 'x'));
    const Result bad = run(tool + quote(dir / "bad.adi") + " 2>&1");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.output.find("bad.adi: not an index file"), std::string::npos) << bad.output;
}

TEST(AdtWriterTool, WritesTheTableThatAdt2CsvPrintsBack)
{
    TempDir dir;
    const std::string csv =
        "Chart Number,Date of Birth,Balance,Notes,Active\r\n"
        "DOE000,1984-02-29,12.3400,\"a, \"\"b\"\"\r\nc\",T\r\n"
        "SMI000,,,,F\r\n";
    dbtest::writeBytes(dir / "in.csv", csv);
    // Columns are given as name:type, with a width for Character; the CSV comes on standard input.
    const Result w = run(binaryDir + "/tools/adtwriter/adtwriter " + quote(dir / "MWPAT.ADT") +
                      " 'Chart Number:Character:8' 'Date of Birth:Date' Balance:Money Notes:Memo Active:Logical < " +
                      quote(dir / "in.csv") + " 2>&1");
    ASSERT_EQ(w.status, 0) << w.output;
    // The Memo column makes the writer create an .ADM file next to the table.
    EXPECT_TRUE(std::filesystem::exists(dir / "MWPAT.ADM"));
    const Result r = run(binaryDir + "/tools/adt2csv/adt2csv " + quote(dir / "MWPAT.ADT"));
    // Printing the new table back must reproduce the input CSV byte for byte.
    EXPECT_EQ(r.output, csv);

    // Builds a dictionary naming the table mwpat, which a Connection must then accept as its
    // connect path.
    const Result d = run(binaryDir + "/tools/adtwriter/adtwriter --dictionary " + quote(dir / "mwddf.add") +
                      " mwpat=MWPAT.ADT 2>&1");
    ASSERT_EQ(d.status, 0) << d.output;
    db::Connection c;
    c.setConnectPath((dir / "mwddf.add").string());
    EXPECT_NO_THROW(c.connect());
}

} // namespace
