// The client-library engine on tables written in the engine's file layout, read through the test peer.
#include "AdtWriter.h"
#ifndef _WIN32
#include "CountingProxy.h"
#include "ProgramRun.h"
#endif
#include "PeerSupport.h"
#include "db/Connection.h"
#include "db/DataSet.h"
#include "db/DbError.h"
#include "db/EngineChoice.h"
#include <gtest/gtest.h>
#include <functional>
#include <random>

namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir()
    {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("dovex-client-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::shared_ptr<db::Engine> clientEngine(const std::string& library = peertest::peerLibrary())
{
    return db::chooseEngine({"Client", library});
}

// Cases of two patients: numbers that sort differently as text, a deleted case, a NULL case number.
void writeCases(const fs::path& file)
{
    adt::TableWriter w(file);
    w.addColumn("Case Number", adt::Type::Integer);
    w.addColumn("Chart Number", adt::Type::Character, 12);
    w.addColumn("Description", adt::Type::Character, 30);
    w.addColumn("Closed", adt::Type::Logical);
    w.addColumn("Opened", adt::Type::Date);
    w.addRow({10, "DOE000", "ten", false, adt::Date{2010, 1, 2}});
    w.addRow({2, "DOE000", "two", true, adt::null});
    w.addDeletedRow({100, "DOE000", "deleted hundred", false, adt::null});
    w.addRow({adt::null, "DOE000", "no number", adt::null, adt::null});
    w.addRow({1, "O'BR00", "quote", false, adt::null});
    w.addRow({100, "DOE000", "hundred", false, adt::null});
    w.write();
}

std::vector<std::string> column(db::DataSet& ds, const char* name)
{
    std::vector<std::string> out;
    for (ds.first(); !ds.eof(); ds.next())
        out.push_back(ds.fieldByName(name).asString());
    return out;
}

TEST(ClientEngine, ReadsATableAndAQueryThroughTheLibrary)
{
    DOVEX_REQUIRE_PEER();
    TempDir dir;
    writeCases(dir.path() / "mwcas.adt");
    peertest::createDictionary(dir.path(), "mwddf.add", {"mwcas.adt"}, "User", "kelpdrum");

    db::Connection c(clientEngine());
    c.setConnectPath((dir.path() / "mwddf.add").string());
    c.setUserName("User");
    c.setPassword("kelpdrum");
    c.connect();

    db::Table t(c);
    t.setTableName("mwcas.adt");
    t.open();
    EXPECT_EQ(t.recordCount(), 5u) << "the deleted record is not shown";
    EXPECT_EQ(column(t, "Description"), (std::vector<std::string>{"ten", "two", "no number", "quote", "hundred"}));
    t.first();
    EXPECT_EQ(t.fieldByName("Opened").asDateTime(), (db::DateTime{2010, 1, 2}));
    EXPECT_TRUE(t.locate("Chart Number", "O'BR00"));
    EXPECT_EQ(t.fieldByName("Case Number").asString(), "1");

    db::Query q(c);
    q.addSql(R"(SELECT * FROM mwcas WHERE "Chart Number" = 'DOE000' ORDER BY "Case Number")");
    q.open();
    EXPECT_EQ(column(q, "Description"), (std::vector<std::string>{"no number", "two", "ten", "hundred"}));
    q.last();
    EXPECT_EQ(q.fieldByName("Case Number").asString(), "100");
    c.disconnect();
    EXPECT_FALSE(t.isOpen());
    EXPECT_FALSE(q.isOpen());
}

#ifndef _WIN32 // the test server and the shell are Linux programs
// Through the server a lookup made before any walk reads the matching rows only; a walk reads the table with one
// statement, a batch of rows per request (as the Ins Export and Setup's practice list read theirs), and then
// starts at the first record; a lookup after it finds the record among the rows read, at its place.
TEST(ClientEngine, ThroughTheServerALookupReadsItsRowsOnlyAndAWalkIsOneStatement)
{
    DOVEX_REQUIRE_PEER();
    TempDir dir;
    fs::create_directories(dir.path() / "P");
    {
        adt::TableWriter w(dir.path() / "P" / "mwins.adt");
        w.addColumn("Code", adt::Type::Character, 5);
        w.addColumn("Name", adt::Type::Character, 30);
        w.addDeletedRow({"C0007", "Deleted"});
        for (int i = 0; i < 1000; ++i) {
            char code[8];
            std::snprintf(code, sizeof code, "C%04d", i);
            w.addRow({std::string(code), "Carrier " + std::to_string(i)});
        }
        w.addRow({"C0007", "Later"});
        w.write();
    }
    peertest::createDictionary(dir.path() / "P", "mwddf.add", {"mwins.adt"}, "User", "kelpdrum");
    peertest::PeerServer server(dir.path());
    benchsupport::CountingProxy proxy(server.port(), std::chrono::microseconds(0));

    db::Connection c(clientEngine());
    c.setConnectPath(proxy.uri("P/mwddf.add"));
    c.setUserName("User");
    c.setPassword("kelpdrum");
    c.connect();
    db::Table t(c);
    t.setTableName("mwins.adt");
    t.open();
    const auto opened = proxy.counts();
    EXPECT_TRUE(t.locate("Code", "C0007"));
    EXPECT_EQ(t.fieldByName("Name").asString(), "Carrier 7");
    EXPECT_FALSE(t.locate("Code", "c0007"));
    EXPECT_TRUE(t.eof());
    const std::vector<std::size_t> found = t.locateEach("Code", {"C0999", "C1000", "C0007"});
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[1], db::DataSet::notFound);
    t.moveTo(found[0]);
    EXPECT_EQ(t.fieldByName("Name").asString(), "Carrier 999");
    t.moveTo(found[2]);
    EXPECT_EQ(t.fieldByName("Name").asString(), "Carrier 7");
    const auto looked = proxy.counts();
    EXPECT_LE(looked.requests - opened.requests, 30u);
    EXPECT_LT(looked.bytesFromServer - opened.bytesFromServer, 4000u) << "the matching rows only";

    EXPECT_EQ(t.recordCount(), 1001u);
    t.first();
    EXPECT_EQ(t.fieldByName("Code").asString(), "C0000");
    const auto walked = proxy.counts();
    EXPECT_LE(walked.requests - looked.requests, 1001u / 64 + 5) << "rows in batches, not one request each";
    ASSERT_TRUE(t.locate("Code", "C0007"));
    EXPECT_EQ(t.fieldByName("Name").asString(), "Carrier 7");
    t.next();
    EXPECT_EQ(t.fieldByName("Code").asString(), "C0008");
    EXPECT_EQ(proxy.counts().requests, walked.requests) << "found among the rows read";
}

} // namespace

namespace {

using programrun::run;

// Tables written by the database engine itself read the same through the library as through the native reader
// (adt2csv with and without --engine=client).
TEST(ClientEngine, RealTablesReadTheSameAsWithTheNativeReader)
{
    DOVEX_REQUIRE_PEER();
    const fs::path fixtures = fs::path(DOVEX_SHARED_DIR) / "fixtures" / "adt";
    if (!fs::exists(fixtures))
        GTEST_SKIP() << "sample tables not found at " << fixtures;
    const std::string tool = std::string(DOVEX_BINARY_DIR) + "/tools/adt2csv/adt2csv";
    for (const char* name : {"A.ADT", "AbrGru.ADT", "test.adt"}) {
        SCOPED_TRACE(name);
        const std::string table = "'" + (fixtures / name).string() + "'";
        const std::string native = run(tool + " " + table + " 2>&1");
        EXPECT_NE(native.find("\r\n"), std::string::npos) << native;
        EXPECT_EQ(run(tool + " --engine=client --client-library='" + peertest::peerLibrary() + "' " + table + " 2>&1"),
                  native);
    }
}
#endif

} // namespace

namespace {

struct ErrorRow {
    const char* what;
    std::string library;
    std::function<std::string(const fs::path&)> connectPath; // from the practice folder
    std::string table;                                         // opened after connecting, when not empty
    std::string expected;                                      // a part of the message
};

// Each failure of the database behind the library is a DbError whose text is the library's own (the library's
// own load and login errors: LibraryLoadTest.cpp).
TEST(ClientEngine, ErrorsCarryTheLibrarysText)
{
    DOVEX_REQUIRE_PEER();
    TempDir dir;
    writeCases(dir.path() / "mwcas.adt");
    peertest::createDictionary(dir.path(), "mwddf.add", {"mwcas.adt"}, "User", "kelpdrum");
    const auto dictionary = [](const fs::path& d) { return (d / "mwddf.add").string(); };
#ifndef _WIN32
    const int closedPort = [] {
        peertest::PeerServer s(fs::temp_directory_path());
        return s.port();
    }();
#endif
    const ErrorRow rows[] = {
        {"dictionary missing", peertest::peerLibrary(), [](const fs::path& d) { return (d / "none.add").string(); },
         "mwcas.adt", "none.add does not exist"},
#ifdef _WIN32
        {"table missing", peertest::peerLibrary(), dictionary, "mwnone.adt", "CreateFileA: File not found"},
#else
        {"table missing", peertest::peerLibrary(), dictionary, "mwnone.adt", "No such file"},
#endif
#ifndef _WIN32
        {"server unreachable", peertest::peerLibrary(),
         [&](const fs::path&) { return "tcp://127.0.0.1:" + std::to_string(closedPort) + "/p/mwddf.add"; }, "",
         "connect() failed"},
#endif
    };
    for (const ErrorRow& row : rows) {
        SCOPED_TRACE(row.what);
        std::string message;
        try {
            db::Connection c(clientEngine(row.library));
            c.setConnectPath(row.connectPath(dir.path()));
            c.setUserName("User");
            c.setPassword("kelpdrum");
            c.connect();
            db::Table t(c);
            t.setTableName(row.table);
            t.open();
        } catch (const db::DbError& e) {
            message = e.what();
        }
        EXPECT_NE(message.find(row.expected), std::string::npos) << message;
    }
}

} // namespace

namespace {

TEST(EngineChoice, SettingsNameTheEngine)
{
    DOVEX_REQUIRE_PEER();
    const auto native = db::defaultEngine();
    EXPECT_EQ(db::chooseEngine({"Native", peertest::peerLibrary()}), native);
    EXPECT_EQ(db::chooseEngine({"native", ""}), native);
    EXPECT_NE(db::chooseEngine({"Auto", peertest::peerLibrary()}), native);
    EXPECT_NE(db::chooseEngine({"", peertest::peerLibrary()}), native) << "empty means Auto";
    EXPECT_EQ(db::chooseEngine({"Auto", "/nonexistent/libace64.so"}), native) << "Auto falls back";
    EXPECT_THROW(db::chooseEngine({"Client", "/nonexistent/libace64.so"}), db::DbError);
    try {
        db::chooseEngine({"Fast", ""});
        ADD_FAILURE() << "an unknown engine name was taken";
    } catch (const db::DbError& e) {
        EXPECT_NE(std::string(e.what()).find("Fast"), std::string::npos);
    }
}

// The settings are read at every connect: a practice reachable only through the library is refused by the native
// reader and read once the setting names the client library.
TEST(EngineChoice, ReadAtEveryConnect)
{
    DOVEX_REQUIRE_PEER();
    TempDir dir;
    writeCases(dir.path() / "mwcas.adt");
    peertest::createDictionary(dir.path(), "mwddf.add", {"mwcas.adt"}, "User", "kelpdrum");
    db::EngineSettings settings{"Native", peertest::peerLibrary()};
    const auto engine = db::engineFromSettings([&] { return settings; });
    db::Connection c(engine);
    c.setConnectPath((dir.path() / "mwddf.add").string());
    EXPECT_THROW(c.connect(), db::DbError) << "the native reader checks the vendor's dictionary signature";
    settings.databaseEngine = "Client";
    c.connect();
    db::Table t(c);
    t.setTableName("mwcas.adt");
    t.open();
    EXPECT_EQ(t.recordCount(), 5u);
}

} // namespace

namespace {

// The product version query of the start-up checks: the statement names the table in upper case, the file is in
// lower case, rows are ordered by a time stamp with a NULL among them. Both engines give the same order.
TEST(ClientEngine, ProductVersionQueryAsTheNativeEngineAnswersIt)
{
    DOVEX_REQUIRE_PEER();
    TempDir dir;
    {
        adt::TableWriter w(dir.path() / "rgnpds.adt");
        w.addColumn("Version", adt::Type::Character, 10);
        w.addColumn("Date Modified", adt::Type::Timestamp);
        w.addRow({"16.0", adt::Timestamp{{2009, 5, 1}, {10, 0, 0, 0}}});
        w.addRow({"17.0.1", adt::Timestamp{{2011, 2, 1}, {9, 30, 0, 0}}});
        w.addRow({"none", adt::null});
        w.addRow({"17.0", adt::Timestamp{{2011, 2, 1}, {9, 29, 59, 999}}});
        w.write();
    }
    const std::string sql = "SELECT * \nFROM RGNPDS\nORDER BY \"Date Modified\" Desc";
    auto versions = [&](std::shared_ptr<db::Engine> engine) {
        db::Connection c(std::move(engine));
        c.setConnectPath(dir.path().string());
        c.connect();
        db::Query q(c);
        q.addSql(sql);
        q.open();
        return column(q, "Version");
    };
    const auto native = versions(db::defaultEngine());
    EXPECT_EQ(native, (std::vector<std::string>{"17.0.1", "17.0", "16.0", "none"}));
    EXPECT_EQ(versions(clientEngine()), native);
}

} // namespace
