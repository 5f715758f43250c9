#include "dbf/TableImpl.h"
#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>

namespace dbf {

Table::Table() : d_(std::make_unique<Impl>()) {}
Table::~Table() = default;
Table::Table(Table&&) noexcept = default;
Table& Table::operator=(Table&&) noexcept = default;

void Table::open(const std::string& path, const OpenOptions& options)
{
    close();
    Impl& d = *d_;
    d.path = path;
    d.opts = options;
    const bool excl = options.mode == OpenMode::Exclusive;
    try {
        d.dbf.open(path, !options.readOnly, excl ? FileHandle::Share::Exclusive : FileHandle::Share::Shared);
        d.parseHeader(path);
        if (excl)
            d.lockWholeTable();
        d.openMemo();
    } catch (...) {
        d.memo.close();
        d.dbf.close();
        throw;
    }
    d.isOpen = true;
    d.forget();
}

void Table::close()
{
    Impl& d = *d_;
    d.memo.close();
    d.dbf.close();
    d.isOpen = false;
    d.fields.clear();
    d.forget();
}

bool Table::isOpen() const { return d_->isOpen; }
const std::string& Table::path() const { return d_->path; }
const OpenOptions& Table::options() const { return d_->opts; }
Level Table::level() const { return d_->level; }
std::uint8_t Table::versionByte() const { return d_->version; }
std::uint8_t Table::languageDriver() const
{
    return d_->header.size() > 29 ? static_cast<std::uint8_t>(d_->header[29]) : 0;
}

std::string Table::codePageName() const
{
    switch (languageDriver()) {
    case 0x01: return "IBM437";
    case 0x02: return "IBM850";
    case 0x03:
    case 0x57:
    case 0x58:
    case 0x59: return "windows-1252";
    case 0x04: return "macintosh";
    case 0x64: return "IBM852";
    case 0x65: return "IBM866";
    case 0x66: return "IBM865";
    case 0x67: return "IBM861";
    case 0x6B: return "IBM857";
    case 0x78: return "Big5";
    case 0x79: return "EUC-KR";
    case 0x7A: return "GBK";
    case 0x7B: return "Shift_JIS";
    case 0x7C: return "windows-874";
    case 0x7D: return "windows-1255";
    case 0x7E: return "windows-1256";
    case 0xC8: return "windows-1250";
    case 0xC9: return "windows-1251";
    case 0xCA: return "windows-1254";
    case 0xCB: return "windows-1253";
    default: return {};
    }
}

DateTime Table::lastUpdate() const
{
    DateTime dt;
    if (d_->header.size() < 4)
        return dt;
    const int y = static_cast<unsigned char>(d_->header[1]);
    dt.year = y >= 100 ? 1900 + y : (y < 80 ? 2000 + y : 1900 + y);
    dt.month = static_cast<unsigned char>(d_->header[2]);
    dt.day = static_cast<unsigned char>(d_->header[3]);
    return dt;
}

bool Table::hasMemoFile() const { return d_->memo.isOpen(); }
const std::vector<Field>& Table::fields() const { return d_->fields; }

int Table::fieldIndex(std::string_view name) const
{
    for (std::size_t i = 0; i < d_->fields.size(); ++i)
        if (equalsNoCase(d_->fields[i].name, name))
            return static_cast<int>(i);
    return -1;
}

RecordNumber Table::recordCount() const
{
    d_->requireOpen();
    return d_->liveCount();
}

bool Table::isDeleted(RecordNumber record) const { return d_->rawRecord(record)[0] == '*'; }

std::vector<RecordNumber> Table::liveRecords() const
{
    const Impl& d = *d_;
    d.requireOpen();
    const RecordNumber count = d.liveCount();
    std::vector<RecordNumber> out;
    out.reserve(count);
    const std::size_t perChunk = std::max<std::size_t>(1, (1u << 20) / d.recLen);
    std::string buf;
    for (RecordNumber first = 0; first < count;) {
        const std::size_t n = std::min<std::size_t>(perChunk, count - first);
        buf.resize(n * d.recLen);
        d.dbf.readExact(d.hdrLen + static_cast<std::uint64_t>(first) * d.recLen, buf.data(), buf.size(), "a record");
        for (std::size_t k = 0; k < n; ++k)
            if (buf[k * d.recLen] != '*')
                out.push_back(first + static_cast<RecordNumber>(k));
        first += static_cast<RecordNumber>(n);
    }
    return out;
}

Value Table::value(RecordNumber record, int field) const
{
    const std::string& rec = d_->rawRecord(record);
    if (field < 0 || static_cast<std::size_t>(field) >= d_->fields.size())
        d_->fail("there is no field " + std::to_string(field));
    return d_->decode(rec, field);
}

Row Table::readRow(RecordNumber record) const
{
    const std::string rec = d_->rawRecord(record);
    Row row;
    row.reserve(d_->fields.size());
    for (std::size_t i = 0; i < d_->fields.size(); ++i)
        row.push_back(d_->decode(rec, static_cast<int>(i)));
    return row;
}

Row Table::blankRow() const { return Row(d_->fields.size()); }

RecordNumber Table::appendRow(const Row& values) { return appendRows({values}); }

RecordNumber Table::appendRows(const std::vector<Row>& rows)
{
    Impl& d = *d_;
    d.requireWritable();
    for (const Row& values : rows)
        if (values.size() > d.fields.size())
            d.fail("a row of " + std::to_string(values.size()) + " values for " + std::to_string(d.fields.size()) +
                   " fields");
    d.forget();
    std::optional<RangeLock> headerLock;
    if (!d.exclusive())
        headerLock.emplace(d.dbf, d.headerLock(), 1, d.opts.lockTimeout);
    unsigned char h[32];
    d.dbf.readExact(0, h, 32, "the header");
    const std::uint32_t count = le32(h + 4);
    if (rows.empty())
        return count;
    if (count >= d.maxRecords() || rows.size() > d.maxRecords() - count)
        d.fail("the table is full");
    // A writer that died between raising the count and writing its row's flag byte left a complete, counted
    // row behind an end-of-file mark, where other programs stop reading; the new rows would follow it unseen.
    // The mark is taken off with the new rows.
    std::optional<std::uint64_t> unmark;
    if (count > 0) {
        const std::uint64_t last = d.hdrLen + static_cast<std::uint64_t>(count - 1) * d.recLen;
        char flag = 0;
        if (d.dbf.readAt(last, &flag, 1) == 1 && flag == '\x1A')
            unmark = last;
    }

    std::string records;
    records.reserve(rows.size() * d.recLen + 1);
    Impl::MemoWriter mw{d, d.memo, !d.exclusive(), std::nullopt, std::nullopt};
    // The next value of each autoincrement field lives in its descriptor; other programs raise it too, so
    // it is read now, once, and written back raised past the rows that took one.
    std::map<std::size_t, std::pair<std::uint32_t, std::uint32_t>> autoNext; // field -> next value, step
    for (const Row& values : rows) {
        std::string rec(d.recLen, ' ');
        if (d.nullFlagsOffset >= 0)
            std::fill_n(rec.begin() + d.nullFlagsOffset, d.nullFlagsLength, '\0');
        for (std::size_t i = 0; i < d.fields.size(); ++i) {
            const Field& f = d.fields[i];
            Value v = i < values.size() ? values[i] : Value::null();
            if (f.autoIncrement && v.isNull()) {
                auto it = autoNext.find(i);
                if (it == autoNext.end()) {
                    unsigned char desc[32];
                    d.dbf.readExact(d.descriptorAt[i], desc, 32, "a field descriptor");
                    it = autoNext.emplace(i, std::pair(le32(desc + 19), desc[23] ? desc[23] : 1u)).first;
                }
                v = Value::number(static_cast<std::int32_t>(it->second.first));
                it->second.first += it->second.second;
            }
            d.encode(rec, static_cast<int>(i), v, mw);
        }
        records += rec;
    }
    mw.finish();
    // The rows go in behind an end-of-file mark in the first one's flag byte, so readers that stop at the
    // mark (rather than at the header's count) never see a row that is only half written; the count is
    // raised once the rows are on the disk, and the flag byte is written last. With syncWrites the count and
    // the flag byte are flushed too before this returns, so a row that the caller goes on to report (an
    // answer sent) is counted and visible after any crash; a crash between the two flushes leaves the
    // complete rows either uncounted (the next append overwrites them) or counted behind the end-of-file mark.
    const std::uint64_t at = d.hdrLen + static_cast<std::uint64_t>(count) * d.recLen;
    const char flag = records[0];
    records[0] = '\x1A';
    records += '\x1A';
    d.dbf.writeAt(at, records.data(), records.size());
    if (unmark)
        d.dbf.writeAt(*unmark, " ", 1);
    if (d.opts.syncWrites) {
        if (mw.next)
            syncTogether(d.memo, d.dbf);
        else
            d.dbf.sync();
    }
    for (const auto& [field, next] : autoNext) {
        unsigned char raised[4];
        putLe32(raised, next.first);
        d.dbf.writeAt(d.descriptorAt[field] + 19, raised, 4);
    }
    const std::string dc = d.headerDateAndCount(count + static_cast<std::uint32_t>(rows.size()));
    d.dbf.writeAt(1, dc.data(), dc.size());
    d.dbf.writeAt(at, &flag, 1);
    const std::uint64_t end = at + static_cast<std::uint64_t>(rows.size()) * d.recLen + 1;
    if (d.dbf.size() > end)
        d.dbf.truncate(end);  // a tail left by a writer that died half-way
    if (d.opts.syncWrites)
        d.dbf.sync();
    return count;
}

void Table::updateRow(RecordNumber record, const Row& values)
{
    Impl& d = *d_;
    d.requireWritable();
    std::optional<RangeLock> rowLock;
    if (!d.exclusive())
        rowLock.emplace(d.dbf, d.recordLock(record), 1, d.opts.lockTimeout);
    d.forget();
    std::string rec = d.rawRecord(record);
    d.forget();
    Impl::MemoWriter mw{d, d.memo, !d.exclusive(), std::nullopt, std::nullopt};
    bool changed = false;
    for (std::size_t i = 0; i < d.fields.size() && i < values.size(); ++i) {
        // Unchanged cells keep their bytes exactly (numbers as written, memo blocks).
        if (d.decode(rec, static_cast<int>(i)) == values[i])
            continue;
        d.encode(rec, static_cast<int>(i), values[i], mw);
        changed = true;
    }
    if (!changed)
        return;
    mw.finish();
    d.dbf.writeAt(d.hdrLen + static_cast<std::uint64_t>(record) * d.recLen, rec.data(), rec.size());
    if (d.opts.syncWrites) {
        if (mw.next)
            syncTogether(d.memo, d.dbf);
        else
            d.dbf.sync();
    }
    const std::string dc = d.headerDateAndCount(0);
    d.dbf.writeAt(1, dc.data(), 3);  // last-update date only
}

void Table::setValue(RecordNumber record, int field, const Value& v)
{
    if (field < 0 || static_cast<std::size_t>(field) >= d_->fields.size())
        d_->fail("there is no field " + std::to_string(field));
    Row row = readRow(record);
    row[static_cast<std::size_t>(field)] = v;
    updateRow(record, row);
}

void Table::setDeletionFlag(RecordNumber record, char flag)
{
    Impl& d = *d_;
    d.requireWritable();
    std::optional<RangeLock> rowLock;
    if (!d.exclusive())
        rowLock.emplace(d.dbf, d.recordLock(record), 1, d.opts.lockTimeout);
    d.forget();
    if (d.rawRecord(record)[0] == flag)
        return;
    d.forget();
    d.dbf.writeAt(d.hdrLen + static_cast<std::uint64_t>(record) * d.recLen, &flag, 1);
    const std::string dc = d.headerDateAndCount(0);
    d.dbf.writeAt(1, dc.data(), 3);
}

void Table::markDeleted(RecordNumber record) { setDeletionFlag(record, '*'); }
void Table::undelete(RecordNumber record) { setDeletionFlag(record, ' '); }

void Table::refresh() { d_->forget(); }

} // namespace dbf
