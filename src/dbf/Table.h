#pragma once
#include "dbf/DbfError.h"
#include "dbf/Field.h"
#include "dbf/Value.h"
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dbf {

// The table levels this layer reads and writes, from the header's first byte:
//   DBase3        0x03 (no memo), 0x83 (.dbt, text ended by 0x1A 0x1A)
//   DBase4        0x8B (.dbt with block headers FF FF 08 00)
//   FoxPro2       0xF5 (.fpt, 10-byte ASCII memo references)
//   VisualFoxPro  0x30, 0x31 (autoincrement), 0x32 (Varchar/Varbinary) (.fpt, 4-byte references, backlink)
// Every other level (FoxBASE 0x02, dBase 7 0x04/0x8C, ...) is refused with a DbfError.
enum class Level { DBase3, DBase4, FoxPro2, VisualFoxPro };

enum class OpenMode {
    Shared,    // other programs may open the file too; writes lock the header or the row while they run
    Exclusive, // nobody else may have the file open; needed for pack()
};

struct OpenOptions {
    OpenMode mode = OpenMode::Shared;
    bool readOnly = false;
    // Flush the written row (and memo) to the disk before the header's record count is raised, so a
    // power loss never leaves a counted row that is not on the disk; then flush the raised count, so an
    // append that has returned stays counted after a power loss.
    bool syncWrites = true;
    // How long a write waits for a lock that another program holds before it fails with LockError.
    std::chrono::milliseconds lockTimeout{5000};
};

using RecordNumber = std::uint32_t;  // physical position in the file, from 0; stable until pack()
using Row = std::vector<Value>;      // one value per visible field, in field order

// One open dBase / FoxPro table with its memo file (.dbt / .fpt beside it, found without regard to the
// case of the extension).
//
// Rows are addressed by record number: every row of the file, deleted ones included, in file order.
// liveRecords() lists those not marked deleted, which is what a grid shows. The record count is read from
// the file at each call, so rows that other programs append show up at once.
//
// Writes keep the file valid at every moment: memo blocks and the row are written first, the header's
// count (and last-update date) last, so a process that dies half-way leaves an uncounted tail that every
// reader ignores and the next append overwrites. While appending, the header is locked at the byte the
// level's own engines use (and the memo file at byte 0); an update locks its row; an exclusive open holds
// the whole lock range, so programs that lock properly are kept out.
//
// Not thread-safe: one thread at a time per Table object (the transaction log serialises its users).
// Every failure is a DbfError whose message names the file.
class Table {
public:
    Table();
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    Table(Table&&) noexcept;
    Table& operator=(Table&&) noexcept;

    // Creates a new empty table (and its memo file when a field needs one) at path, replacing nothing:
    // fails when the file exists. versionByte is one of 0x03, 0x83, 0x8B, 0xF5, 0x30, 0x31, 0x32.
    static void create(const std::string& path, std::uint8_t versionByte, const std::vector<FieldSpec>& fields,
                       std::uint8_t languageDriver = 0x03);

    void open(const std::string& path, const OpenOptions& options = {});
    void close();  // does nothing when not open
    bool isOpen() const;

    const std::string& path() const;  // as given to open()
    const OpenOptions& options() const;
    Level level() const;
    std::uint8_t versionByte() const;
    // Header byte 29 and the code page it names ("windows-1252", "IBM850", ... as QStringDecoder names
    // them); an empty name when the byte is 0 or unknown (the caller then picks a default).
    std::uint8_t languageDriver() const;
    std::string codePageName() const;
    // Header bytes 1-3 as a date.
    DateTime lastUpdate() const;
    bool hasMemoFile() const;

    const std::vector<Field>& fields() const;
    // The first field whose name matches without regard to case; -1 when there is none.
    int fieldIndex(std::string_view name) const;

    // Rows in the file, deleted ones included (the header's count, read now).
    RecordNumber recordCount() const;
    bool isDeleted(RecordNumber record) const;
    std::vector<RecordNumber> liveRecords() const;

    Value value(RecordNumber record, int field) const;
    Row readRow(RecordNumber record) const;
    // A row of Null values: appended as blanks (spaces, empty dates, no memo) or NULL for nullable fields.
    Row blankRow() const;

    // Adds a row at the end and returns its record number. Missing trailing values count as Null; an
    // autoincrement field given Null receives the table's next value. Texts longer than their field are
    // cut to its width; a number that does not fit its width is an error.
    RecordNumber appendRow(const Row& values);
    // Adds several rows at the end, in their order, as one write: with syncWrites they are on the disk
    // together, with two flushes for all of them. Returns the first one's record number (the others follow
    // it). Either all of them are counted or, if this throws, none.
    RecordNumber appendRows(const std::vector<Row>& rows);
    // Rewrites a row in place (memo fields whose value changed get a new memo block; unchanged ones keep
    // theirs). Keeps the row's deletion mark.
    void updateRow(RecordNumber record, const Row& values);
    void setValue(RecordNumber record, int field, const Value& v);
    void markDeleted(RecordNumber record);
    void undelete(RecordNumber record);

    // Rewrites table and memo file without the deleted rows and their memos, keeping the other header
    // bytes, the field descriptors (autoincrement values included) and the backlink. Needs an Exclusive,
    // writable open. Works on the files in place (ownership and permissions stay); copies of the
    // originals ("log.dbf.bak", "log.dbt.bak" beside them) exist while it runs and are removed when it succeeds; a
    // failure part-way puts the originals back.
    void pack();

    // Forgets cached rows, so the next reads see what other programs wrote.
    void refresh();

private:
    void setDeletionFlag(RecordNumber record, char flag);

    struct Impl;
    std::unique_ptr<Impl> d_;
};

// The level of a header's first byte; throws DbfError naming fileName for levels this layer refuses.
Level levelOfVersionByte(std::uint8_t versionByte, const std::string& fileName);

} // namespace dbf
