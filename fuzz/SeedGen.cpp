// Writes the seed corpora of the fuzz targets: files made by our own writers (tables of every dBase / FoxPro
// level with memos, engine tables with memo files, settings files, registry files, framed requests, the
// statements the answer builder issues) and the sample files of the shared folder when it is there (read in
// place; tables with their memo files are joined into one input as the targets take them).
//   dovex-fuzz-seeds OUT_DIR [SHARED_DIR]
// Writes OUT_DIR/<target>/<name> for the targets framing, sql, settings, registry, adt and dbf.
#include "AdtWriter.h"
#include "FuzzSupport.h"
#include "dbf/Table.h"
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Root under which seed writes; main sets it from OUT_DIR before any seed call, and each seed
// lands in a subfolder named after its target.
fs::path outRoot;
// Number of files seed has written, printed by main at the end.
int written = 0;

// Creates the target's folder on first use (later calls find it there), and a name already used
// for the same target is overwritten because the stream truncates.
void seed(const std::string& target, const std::string& name, const std::string& bytes)
{
    const fs::path dir = outRoot / target;
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ++written;
}

// Takes the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A file beside `table` with the same stem and one of the extensions, in any letter case; empty when none.
fs::path sibling(const fs::path& table, std::initializer_list<const char*> extensions)
{
    // Only the extension is lower-cased before comparing while the stem must match exactly, so
    // "A.DBF" finds "A.FPT" but not "a.fpt"; a missing folder sets ec and leaves the loop empty,
    // and the first match in directory order wins when several exist.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(table.parent_path(), ec)) {
        if (e.path().stem() != table.stem())
            continue;
        std::string ext = e.path().extension().string();
        for (char& c : ext)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const char* want : extensions)
            if (ext == want)
                return e.path();
    }
    return {};
}

// Wraps a request in the start byte and the two end bytes that the framing target looks for; the
// ".mllp" fixtures below already carry them and are taken as stored.
std::string framed(const std::string& request) { return "\x0b" + request + "\x1c\x0d"; }

void framingSeeds(const fs::path& shared)
{
    // Two segments, each ended by a carriage return; reused below whole, framed, preceded by noise
    // and cut short.
    const std::string query = "MSH|^~\\&|LCM|ZERIDUZ|DIZEDIR||201103150930||QRY^Q01|Q0001|P|2.3\r"
                              "QRD|201103150930|R|I|Q0001|||1^RD|DOE0000|DEM|||T\r";
    seed("framing", "query", framed(query));
    seed("framing", "query-lower", framed("msh|^~\\&|lcm|||||||qry^q01|1|p|2.3\rqrd|1|r|i|1|||1^rd|smi0001|dem\r"));
    // Bytes that look like an end of frame come before a real framed request.
    seed("framing", "noise-before", "garbage\x1c\x0d" + framed(query));
    // Drops only the query's last carriage return, so the end pair follows the final segment
    // directly.
    seed("framing", "no-cr-before-fs", "\x0b" + query.substr(0, query.size() - 1) + "\x1c\x0d");
    seed("framing", "unframed", query);
    seed("framing", "one-segment", framed("MSH|^~\\&|LCM\r"));
    seed("framing", "two-vt", "\x0b\x0bMSH|a\rQRD|b\r\x1c\x0d");
    // The explicit length of 14 keeps both zero bytes; built from the literal alone, the string
    // would stop at the first zero, right after "MSH|".
    seed("framing", "zero-bytes", framed(std::string("MSH|\0|x\rQRD|\0\r", 14)));
    const fs::path dir = shared / "fixtures" / "hl7";
    // With the error_code form a missing fixture folder yields no entries instead of throwing;
    // extensions here are compared as they are, unlike the table fixtures below.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string ext = e.path().extension().string();
        if (ext == ".mllp")
            seed("framing", "shared-" + e.path().filename().string(), readAll(e.path()));
        else if (ext == ".hl7")
            seed("framing", "shared-" + e.path().filename().string(), framed(readAll(e.path())));
    }
}

void sqlSeeds()
{
    // Covers double-quoted, bracketed and doubled-single-quote quoting, sort orders, a column list
    // and one literal left open at the end.
    const char* const statements[] = {
        "SELECT * FROM mwpra",
        "SELECT * FROM mwcas WHERE \"Chart Number\" = 'DOE0000' ORDER BY \"Case Number\" DESC",
        "select * from [mwpat] where [Chart Number] = 'O''BRI000';",
        "SELECT * FROM mwins WHERE Code = 12 ORDER BY Name ASC, \"Code\"",
        "SELECT * FROM mwopt ORDER BY \"Data Version Number\"",
        "SELECT Name FROM mwpat",
        "SELECT * FROM mwpat WHERE Name = 'unterminated",
    };
    // Pre-increment names the seeds statement-1 to statement-7 in array order.
    int i = 0;
    for (const char* s : statements)
        seed("sql", "statement-" + std::to_string(++i), s);
}

void settingsSeeds()
{
    seed("settings", "program",
         "[Options]\r\nDataPath=C:\\MediData\\DEMO01\r\nTransferType=TCP\r\nTCPPort=5000\r\nLogging=1\r\n"
         "AllowedHosts=127.0.0.1, 10.0.0.0/8 ::1\r\nTcpIdleTimeout=10000\r\nMaxRequestBytes=1048576\r\n");
    // A UTF-8 byte-order mark, a comment line, a lower-case section name, spaces around key and
    // value, a quoted value, an empty value and a second section.
    seed("settings", "bom-and-quotes",
         "\xEF\xBB\xBF; comment\n[options]\n DataPath = \"/srv/medi data\" \nPracticeUser=\n[Other]\nA=B\n");
    // The section repeated in other letter case and a key repeated, then a line without '=', an
    // unclosed section header and a value with no key.
    seed("settings", "duplicates", "[Options]\nTCPPort=1\n[OPTIONS]\nTCPPort=2\nTCPPort=3\nnot a key\n[Options\n=x\n");
    seed("settings", "long-value", "[Options]\nDataPath=" + std::string(3000, 'x') + "\n");
    seed("settings", "no-newline", "[Options]\nTCPPort=5000");
    // Carries one more byte after the last line end.
    seed("settings", "eof-mark", "[Options]\r\nTCPPort=5000\r\n\x1a");
}

// Prepends a little-endian byte-order mark and puts a zero byte after each character, so "AB"
// becomes FF FE 41 00 42 00; only 7-bit input comes out as proper UTF-16.
std::string utf16le(const std::string& ascii)
{
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

void registrySeeds()
{
    // One body for both headers below, holding a key in each hive and a dword value beside the
    // strings.
    const std::string body =
        "\r\n[HKEY_CURRENT_USER\\Software\\MediSoft]\r\n\"Root Data Path\"=\"C:\\\\MediData\"\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Quorin\\ZerIduz Medisoft]\r\n\"SetupVer\"=\"17.0.1\"\r\n"
        "\"Other\"=dword:00000001\r\n";
    // The version 5 export is UTF-16 text and REGEDIT4 plain bytes, so the reader decodes the same
    // keys both ways.
    seed("registry", "regedit5", utf16le("Windows Registry Editor Version 5.00\r\n" + body));
    seed("registry", "regedit4", "REGEDIT4\r\n" + body);
    // An expandable-string value given in hex(2) form instead of a quoted string.
    seed("registry", "expand-sz",
         "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\MediSoft]\n\"Root Data Path\"=hex(2):43,00,3a,00,5c,00,00,00\n");
    // A hex list continued after a trailing backslash onto an indented line, then a key deletion
    // line starting with a minus.
    seed("registry", "continued-hex",
         "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorin\\ZerIduz Medisoft]\n\"SetupVer\"=hex(2):31,00,\\\n  37,00,00,00\n"
         "[-HKEY_CURRENT_USER\\Software\\MediSoft]\n");
    // A dword where a string is read, and a default value written as @.
    seed("registry", "wrong-type",
         "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\MediSoft]\n\"Root Data Path\"=dword:00000002\n@=\"default\"\n");
    // The key under WOW6432Node only, with no plain key beside it.
    seed("registry", "wow6432",
         "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Quorin\\ZerIduz Medisoft]\n\"SetupVer\"=\"16\"\n");
}

void adtSeeds(const fs::path& shared, const fs::path& work)
{
    // The table, then its memo file and its index file joined as the target splits them.
    auto emit = [&](const std::string& name, const fs::path& table) {
        // Companion files are found by stem beside the table, so generated and shared tables are
        // handled alike.
        const fs::path memo = sibling(table, {".adm"}), index = sibling(table, {".adi"});
        std::string rest;
        // With neither companion rest stays empty and the target writes neither file; with only an
        // index, rest starts with a zero length, so the target's second split gives an empty memo
        // (not written) and the index. A 1000-byte table gets the prefix E8 03 00 00.
        if (!memo.empty() || !index.empty())
            rest = fuzzsupport::joinTwoFiles(memo.empty() ? std::string() : readAll(memo),
                                             index.empty() ? std::string() : readAll(index));
        seed("adt", name, fuzzsupport::joinTwoFiles(readAll(table), rest));
    };
    {
        const fs::path p = work / "all.adt";
        adt::TableWriter w(p);
        // Sixteen columns, one per type; each row below gives sixteen values in this column order.
        w.addColumn("Chart Number", adt::Type::Character, 8)
            .addColumn("Name", adt::Type::CICharacter, 12)
            .addColumn("Born", adt::Type::Date)
            .addColumn("Flag", adt::Type::Logical)
            .addColumn("Amount", adt::Type::Numeric, 8, 2)
            .addColumn("Ratio", adt::Type::Double)
            .addColumn("Count", adt::Type::Integer)
            .addColumn("Small", adt::Type::ShortInt)
            .addColumn("At", adt::Type::Time)
            .addColumn("Stamp", adt::Type::Timestamp)
            .addColumn("Id", adt::Type::AutoInc)
            .addColumn("Money", adt::Type::Money)
            .addColumn("Cur", adt::Type::CurDouble)
            .addColumn("Raw", adt::Type::Raw, 4)
            .addColumn("Notes", adt::Type::Memo)
            .addColumn("Blob", adt::Type::Binary);
        w.addIndexTag("CHART", "Chart Number");
        w.addIndexTag("NAME", "Name", true);
        w.addRow({"DOE0000", "Zoë", adt::Date{1984, 2, 29}, true, 12.5, 0.25, 7, 3, adt::Time{9, 30, 0, 0},
                  adt::Timestamp{{2011, 3, 15}, {9, 30, 0, 0}}, adt::null, "12.3456", 1.5, adt::Bytes{"ab\0d"},
                  "a memo text", adt::Bytes{std::string(40, '\x7f')}});
        // Every column but the first is null here, and the third row is written as deleted.
        w.addRow({"SMI0001", adt::null, adt::null, adt::null, adt::null, adt::null, adt::null, adt::null, adt::null,
                  adt::null, adt::null, adt::null, adt::null, adt::null, adt::null, adt::null});
        w.addDeletedRow({"OLD0000", "Old", adt::null, adt::null, adt::null, adt::null, adt::null, adt::null,
                         adt::null, adt::null, adt::null, adt::null, adt::null, adt::null, adt::null, adt::null});
        // Must follow every column, tag and row, and come before emit reads the files back.
        w.write();
        emit("generated-all-types", p);
    }
    {
        const fs::path p = work / "small.adt";
        adt::TableWriter w(p);
        // With 64-byte blocks the 300-character memo below needs more than four blocks.
        w.setMemoBlockSize(64);
        w.setLiveStatus(0x00);
        w.addColumn("Chart Number", adt::Type::Character, 8).addColumn("Notes", adt::Type::Memo);
        w.addRow({"A", std::string(300, 'm')});
        w.write();
        emit("generated-memo-blocks", p);
    }
    {
        // An index of several levels with numeric keys and duplicates.
        const fs::path p = work / "deep.adt";
        adt::TableWriter w(p);
        w.addColumn("Chart Number", adt::Type::Character, 8).addColumn("Count", adt::Type::Integer);
        w.addIndexTag("CHART", "Chart Number");
        w.addIndexTag("COUNT", "Count");
        w.setIndexLayout({512, 4, 3});
        // 120 rows: "C" + i%40 repeats each of 40 keys three times and i%7-3 runs over -3 to 3;
        // i=10 gives "C10" and 0.
        for (int i = 0; i < 120; ++i)
            w.addRow({"C" + std::to_string(i % 40), i % 7 - 3});
        w.write();
        emit("generated-index-levels", p);
    }
    std::error_code ec;
    // Only ".adt" files in any letter case are emitted; their memo and index files come in through
    // sibling.
    for (const auto& e : fs::directory_iterator(shared / "fixtures" / "adt", ec)) {
        std::string ext = e.path().extension().string();
        for (char& c : ext)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".adt")
            emit("shared-" + e.path().filename().string(), e.path());
    }
}

void dbfSeeds(const fs::path& shared, const fs::path& work)
{
    auto emit = [&](const std::string& name, const fs::path& table) {
        const fs::path memo = sibling(table, {".dbt", ".fpt"});
        seed("dbf", name, fuzzsupport::joinTwoFiles(readAll(table), memo.empty() ? std::string() : readAll(memo)));
    };
    struct Level {
        std::uint8_t version;
        const char* name;
    };
    for (const Level& l : {Level{0x03, "db3"}, Level{0x83, "db3memo"}, Level{0x8B, "db4"}, Level{0xF5, "fp2"},
                           Level{0x30, "vfp"}, Level{0x31, "vfpauto"}, Level{0x32, "vfpvar"}}) {
        // Every level but 0x03 gets a memo column, and 0x30 to 0x32 also get the five extra field
        // types.
        const bool memo = l.version != 0x03;
        const bool vfp = l.version >= 0x30 && l.version <= 0x32;
        std::vector<dbf::FieldSpec> fields = {
            {"NAME", 'C', 20, 0, false}, {"AMOUNT", 'N', 10, 2, false}, {"BORN", 'D', 8, 0, false},
            {"OK", 'L', 1, 0, false}};
        if (memo)
            fields.push_back({"NOTES", 'M', 10, 0, false});
        if (vfp) {
            fields.push_back({"COUNT", 'I', 4, 0, false});
            fields.push_back({"AT", 'T', 8, 0, true});
            fields.push_back({"PRICE", 'Y', 8, 0, false});
            fields.push_back({"SHORT", 'V', 10, 0, true});
            fields.push_back({"BIN", 'Q', 6, 0, false});
        }
        const fs::path p = work / (std::string(l.name) + ".dbf");
        // create writes the empty table with these fields, which is then opened to add rows.
        dbf::Table::create(p.string(), l.version, fields);
        {
            dbf::Table t;
            dbf::OpenOptions o;
            o.syncWrites = false;
            t.open(p.string(), o);
            // Values line up with the fields by position; the optional ones are appended in the
            // same order as the fields pushed above.
            dbf::Row row = {dbf::Value::text("Müller"), dbf::Value::number(12.5), dbf::Value::date(1984, 2, 29),
                            dbf::Value::logical(true)};
            if (memo)
                row.push_back(dbf::Value::text("a memo that spans\r\nlines"));
            if (vfp) {
                dbf::DateTime dt;
                dt.year = 2011;
                dt.month = 3;
                dt.day = 15;
                dt.hour = 9;
                row.push_back(dbf::Value::number(-7));
                row.push_back(dbf::Value::dateTime(dt));
                row.push_back(dbf::Value::number(3.1415));
                row.push_back(dbf::Value::text("abc"));
                row.push_back(dbf::Value::bytes(std::string("\0\1", 2)));
            }
            t.appendRow(row);
            // The blank row is number 1 counting from 0, so the deletion mark falls on it and the
            // first row stays live.
            t.appendRow(t.blankRow());
            t.markDeleted(1);
            // A third row with five values and a long memo, only for the memo levels.
            if (memo)
                t.appendRow({dbf::Value::text("X"), dbf::Value::null(), dbf::Value::null(), dbf::Value::null(),
                             dbf::Value::text(std::string(700, 'm'))});
        }
        emit(std::string("generated-") + l.name, p);
    }
    // Files from both fixture subfolders, the folder name in the seed name so equal file names
    // don't collide.
    for (const char* folder : {"made", "real"}) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(shared / "fixtures" / "dbf" / folder, ec)) {
            std::string ext = e.path().extension().string();
            for (char& c : ext)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (ext == ".dbf")
                emit(std::string("shared-") + folder + "-" + e.path().filename().string(), e.path());
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // One or two arguments only; anything else is a usage error with status 2.
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: dovex-fuzz-seeds OUT_DIR [SHARED_DIR]\n");
        return 2;
    }
    try {
        outRoot = argv[1];
        // An empty path when no shared folder is given.
        const fs::path shared = argc > 2 ? fs::path(argv[2]) : fs::path();
        std::error_code ec;
        // The whole OUT_DIR is emptied first so seeds of earlier runs under other names don't
        // linger.
        fs::remove_all(outRoot, ec);
        fs::create_directories(outRoot);
        // Generated tables are built under OUT_DIR/.work and removed at the end; an exception
        // skips that removal and exits with 1.
        const fs::path work = outRoot / ".work";
        fs::create_directories(work);
        framingSeeds(shared);
        sqlSeeds();
        settingsSeeds();
        registrySeeds();
        adtSeeds(shared, work);
        dbfSeeds(shared, work);
        // Without an error_code a failed removal throws, and the handler below reports it.
        fs::remove_all(work);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dovex-fuzz-seeds: %s\n", e.what());
        return 1;
    }
    std::printf("%d seeds written to %s\n", written, argv[1]);
    return 0;
}
