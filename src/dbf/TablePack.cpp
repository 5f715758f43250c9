/*
 * Removes deleted records, and the memos only they used, by rewriting the table and memo files in
 * place. Both files are first copied to ".bak" files beside them. Records are then read from the
 * table's copy in chunks and packed toward the front of the live file, and each memo a kept record
 * refers to is copied from the memo backup into fresh blocks. The header is rewritten last with
 * the new date and count. If a step throws, the backups are copied back over the live files before
 * the error goes on, and the backups are deleted once the table is whole again.
 */
#include "dbf/TableImpl.h"
#include "platform/FsPath.h"
#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

namespace dbf {

namespace {

void copyFile(const FileHandle& from, FileHandle& to)
{
    std::string buf(1 << 20, '\0');
    std::uint64_t pos = 0;
    for (;;) {
        const std::size_t got = from.readAt(pos, buf.data(), buf.size());
        if (got == 0)
            break;
        to.writeAt(pos, buf.data(), got);
        pos += got;
    }
    // Cuts the destination at the copied length, so a longer destination ends up the same size as
    // the source.
    to.truncate(pos);
}

// A copy of a file beside it that exists while the original is rewritten.
struct Backup {
    std::string path;
    FileHandle file;
    // Any earlier ".bak" is removed first, ignoring failure; a copy that fails midway is deleted
    // again before the error is rethrown.
    Backup(const FileHandle& original, const std::string& originalPath) : path(originalPath + ".bak")
    {
        std::error_code ec;
        std::filesystem::remove(platform::fsPath(path), ec);
        file.create(path);
        try {
            copyFile(original, file);
            file.sync();
        } catch (...) {
            remove();
            throw;
        }
    }
    void remove()
    {
        file.close();
        std::error_code ec;
        std::filesystem::remove(platform::fsPath(path), ec);
    }
};

} // namespace

void Table::pack()
{
    Impl& d = *d_;
    d.requireWritable();
    if (!d.exclusive())
        d.fail("the table must be open for exclusive use to be packed");
    d.forget();
    std::optional<Backup> dbfBak, memoBak;
    dbfBak.emplace(d.dbf, d.path);
    if (d.memo.isOpen())
        memoBak.emplace(d.memo, d.memoPath);
    try {
        const FileHandle& src = dbfBak->file;
        unsigned char h[32];
        src.readExact(0, h, 32, "the header");
        // The header's count at offset 4, capped by the whole records the file really holds: a
        // header claiming 100 records over a file with room for 95.5 gives 95.
        const std::uint32_t count =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(le32(h + 4), (src.size() - d.hdrLen) / d.recLen));
        std::string head(d.hdrLen, '\0');
        src.readExact(0, head.data(), head.size(), "the header");

        std::vector<std::size_t> memoFields;
        for (std::size_t i = 0; i < d.fields.size(); ++i)
            if (d.fields[i].kind == FieldKind::Memo || d.fields[i].kind == FieldKind::BinaryMemo)
                memoFields.push_back(i);
        std::uint32_t next = 0;
        if (memoBak) {
            // The memo file keeps its header block; memos are rewritten from the first block on.
            std::string memoHead(static_cast<std::size_t>(std::max<std::uint32_t>(512, d.firstBlock() * d.blockSize)),
                                 '\0');
            // memoHead spans at least 512 bytes, or else every block before the first memo block:
            // 16 blocks of 64 bytes give 1024.
            memoBak->file.readAt(0, memoHead.data(), memoHead.size());
            d.memo.writeAt(0, memoHead.data(), memoHead.size());
            next = d.firstBlock();
        }
        Impl::MemoWriter mw{d, d.memo, false, std::nullopt, next};

        // About 1 MiB of records per chunk and never fewer than one record: with 100-byte records,
        // 10485 records are read at a time.
        const std::size_t perChunk = std::max<std::size_t>(1, (1u << 20) / d.recLen);
        std::string in, out;
        std::uint32_t kept = 0;
        for (std::uint32_t first = 0; first < count;) {
            const std::size_t n = std::min<std::size_t>(perChunk, count - first);
            in.resize(n * d.recLen);
            // Reading from the backup lets kept records overwrite the live file's front; they
            // never pass the records still to be read, since kept never exceeds first.
            src.readExact(d.hdrLen + static_cast<std::uint64_t>(first) * d.recLen, in.data(), in.size(), "a record");
            out.clear();
            for (std::size_t k = 0; k < n; ++k) {
                std::string rec = in.substr(k * d.recLen, d.recLen);
                if (rec[0] == '*')
                    continue;
                for (std::size_t i : memoFields) {
                    const Field& f = d.fields[i];
                    const std::uint32_t block = d.memoRef(rec, f);
                    if (block == 0)
                        continue;
                    const auto m = d.readMemo(memoBak->file, block);
                    // A memo that cannot be read leaves the field with reference 0; memos of
                    // deleted records are never copied, so their blocks drop out of the new file.
                    d.putMemoRef(rec, f, m ? mw.write(*m) : 0);
                }
                out += rec;
                ++kept;
            }
            // The chunk's kept records go right after those already written: with hdrLen 258,
            // recLen 50, 7 kept so far and 3 of them from this chunk, they start at 258 + 350 -
            // 150 = 458.
            d.dbf.writeAt(d.hdrLen + static_cast<std::uint64_t>(kept) * d.recLen - out.size(), out.data(),
                          out.size());
            first += static_cast<std::uint32_t>(n);
        }
        const std::uint64_t end = d.hdrLen + static_cast<std::uint64_t>(kept) * d.recLen;
        // The end-of-file byte 0x1A follows the last record, and the file ends right after it.
        d.dbf.writeAt(end, "\x1A", 1);
        d.dbf.truncate(end + 1);
        if (memoBak) {
            mw.finish();
            // The memo file ends after the last block the writer used.
            d.memo.truncate(static_cast<std::uint64_t>(*mw.next) * d.blockSize);
            d.memo.sync();
        }
        const std::string dc = d.headerDateAndCount(kept);
        std::memcpy(head.data() + 1, dc.data(), dc.size());
        d.dbf.writeAt(0, head.data(), head.size());
        d.dbf.sync();
    } catch (const std::exception& e) {
        // Only std::exception is caught here; the backups are copied back whole, and copyFile
        // truncates, so each file returns to its size before the pack.
        try {
            copyFile(dbfBak->file, d.dbf);
            if (memoBak)
                copyFile(memoBak->file, d.memo);
        } catch (const std::exception& restore) {
            // The backups are left in place, since they are then the only full copy.
            throw DbfError(d.path + ": packing failed (" + e.what() + ") and the table could not be restored (" +
                           restore.what() + "); the original files are kept beside it as .bak");
        }
        dbfBak->remove();
        if (memoBak)
            memoBak->remove();
        throw;
    }
    dbfBak->remove();
    if (memoBak)
        memoBak->remove();
}

} // namespace dbf
