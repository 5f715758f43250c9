/*
 * Opens the memo file that holds a table's long text and binary values, and moves those values
 * between it and the table's records. `openMemo` finds the file beside the table, opens it and
 * reads the layout and block size from its header. `memoRef` and `putMemoRef` read and write a
 * record's pointer to a memo's first block. `readMemo` reads one memo in the layout that was
 * found, and `MemoWriter` appends memos after the file's next-free block and writes the new
 * next-free block back in `finish`. `syncTogether` flushes the memo file and the table at once.
 */
#include "dbf/TableImpl.h"
#include "platform/FsPath.h"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <future>
#include <system_error>

namespace dbf {

// Flushes a memo file and its table to the disk together: the two flushes do not depend on each other, so
// neither waits for the other to finish, and both have finished when this returns (the first failure is
// thrown). Where no thread can be started, one after the other.
void syncTogether(FileHandle& memo, FileHandle& table)
{
    std::future<void> memoDone;
    try {
        memoDone = std::async(std::launch::async, [&memo] { memo.sync(); });
    } catch (const std::system_error&) {
        memo.sync();
        table.sync();
        return;
    }
    std::exception_ptr failure;
    try {
        table.sync();
    } catch (...) {
        failure = std::current_exception();
    }
    // Waits for the memo flush even when the table flush failed, so the lambda's reference to
    // `memo` is never used after the call returns; a memo failure is rethrown here, ahead of any
    // table failure.
    memoDone.get();
    if (failure)
        std::rethrow_exception(failure);
}

void Table::Impl::openMemo()
{
    // The state is reset first, so a table without memo fields is left with no memo file open.
    memoKind = MemoKind::None;
    memo.close();
    memoPath.clear();
    const bool needed = std::any_of(fields.begin(), fields.end(), [](const Field& f) {
        return f.kind == FieldKind::Memo || f.kind == FieldKind::BinaryMemo;
    });
    if (!needed)
        return;
    namespace fs = std::filesystem;
    const fs::path p = platform::fsPath(path);
    const std::string ext = fox() ? ".fpt" : ".dbt";
    const std::string stem = platform::pathText(p.stem());
    fs::path found;
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    const fs::path direct = dir / platform::fsPath(stem + ext);
    std::string upper = ext;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Looks for the file in this order: the stem with the lower-case extension, then with the
    // upper-case one, then a case-insensitive scan of the directory.
    if (fs::exists(direct))
        found = direct;
    else if (fs::exists(dir / platform::fsPath(stem + upper)))
        found = dir / platform::fsPath(stem + upper);
    else {
        // With an error code the directory scan cannot throw; an unreadable directory leaves
        // `found` empty and ends in the failure below.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            const std::string name = platform::pathText(entry.path().filename());
            if (equalsNoCase(name, stem + ext)) {
                found = entry.path();
                break;
            }
        }
    }
    if (found.empty())
        fail("its memo file " + stem + ext + " is missing");
    memoPath = platform::pathText(found);
    memo.open(memoPath, !opts.readOnly,
              exclusive() ? FileHandle::Share::Exclusive : FileHandle::Share::Shared);
    unsigned char mh[32];
    memo.readExact(0, mh, 32, "the memo file header");
    if (fox()) {
        memoKind = MemoKind::Fox;
        blockSize = be16(mh + 6);
        // A zero block size is replaced here because a zero would put every block at offset 0 and
        // leave `MemoWriter::write` dividing by zero.
        if (blockSize == 0)
            blockSize = 1;
    } else if (level == Level::DBase4) {
        memoKind = MemoKind::DBase4;
        blockSize = le16(mh + 20);
        if (blockSize == 0)
            blockSize = 512;
    } else {
        memoKind = MemoKind::DBase3;
        blockSize = 512;
    }
}

std::uint32_t Table::Impl::memoRef(const std::string& rec, const Field& f) const
{
    // A 4-byte field holds a binary little-endian block number; any other length holds it as
    // decimal text, where blanks mean no memo.
    if (f.length == 4)
        return le32(u8(rec) + f.offset);
    const std::string text = trim(rec.substr(f.offset, static_cast<std::size_t>(f.length)));
    if (text.empty())
        return 0;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            fail("field " + f.name + " holds a memo reference that is not a number");
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        // The check runs after each digit, so the largest value accepted is 4294967295; one more
        // digit fails before `n` can overflow.
        if (n > 0xFFFFFFFFull)
            fail("field " + f.name + " holds a memo reference out of range");
    }
    return static_cast<std::uint32_t>(n);
}

void Table::Impl::putMemoRef(std::string& rec, const Field& f, std::uint32_t block) const
{
    if (f.length == 4) {
        putLe32(u8(rec) + f.offset, block);
        return;
    }
    // `%10u` always yields exactly 10 characters for a 32-bit value, e.g. block 12 becomes eight
    // spaces and "12"; block 0 is written as ten blanks, which `memoRef` reads back as 0.
    std::string text(10, ' ');
    if (block != 0) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%10u", block);
        text = buf;
    }
    rec.replace(f.offset, 10, text);
}

std::optional<MemoBlock> Table::Impl::readMemo(const FileHandle& file, std::uint32_t block) const
{
    if (block == 0)
        return std::nullopt;
    // Block 3 with 64-byte blocks starts at byte 192.
    const std::uint64_t at = static_cast<std::uint64_t>(block) * blockSize;
    const std::uint64_t size = file.size();
    const std::string name = file.path();
    if (at >= size)
        throw DbfError(name + ": memo block " + std::to_string(block) + " lies past the end of the file");
    MemoBlock m;
    unsigned char h[8] = {};
    if (memoKind == MemoKind::Fox) {
        file.readExact(at, h, 8, "a memo block header");
        // The 8-byte header holds a big-endian type and then a big-endian data length; the data
        // follows the header.
        m.type = be32(h);
        const std::uint32_t len = be32(h + 4);
        if (at + 8 + len > size)
            throw DbfError(name + ": memo block " + std::to_string(block) + " runs past the end of the file");
        m.data.resize(len);
        file.readExact(at + 8, m.data.data(), len, "a memo");
        return m;
    }
    if (memoKind == MemoKind::DBase4) {
        const std::size_t got = file.readAt(at, h, 8);
        // The length after this signature counts the 8 header bytes as well. A block without the
        // signature is read with the end-mark scan below.
        if (got == 8 && h[0] == 0xFF && h[1] == 0xFF && h[2] == 0x08 && h[3] == 0x00) {
            const std::uint32_t len = le32(h + 4);
            if (len < 8 || at + len > size)
                throw DbfError(name + ": memo block " + std::to_string(block) + " has a bad length");
            m.data.resize(len - 8);
            file.readExact(at + 8, m.data.data(), len - 8, "a memo");
            return m;
        }
    }
    // dBase III layout: the text runs to the first 0x1A.
    std::string chunk(4096, '\0');
    std::uint64_t pos = at;
    for (;;) {
        // Reads in 4096-byte chunks until the first 0x1A, or until `readAt` returns nothing at the
        // end of the file, which keeps everything read so far.
        const std::size_t got = file.readAt(pos, chunk.data(), chunk.size());
        if (got == 0)
            break;
        const auto end = std::string_view(chunk.data(), got).find('\x1A');
        if (end != std::string_view::npos) {
            m.data.append(chunk.data(), end);
            break;
        }
        m.data.append(chunk.data(), got);
        pos += got;
    }
    return m;
}

std::uint32_t Table::Impl::MemoWriter::write(const MemoBlock& m)
{
    if (!file.isOpen())
        d.fail("its memo file is not open");
    // On the first write only, the writer takes the lock on byte 0 (when `lockIt` is set) and
    // reads the next-free block. Later writes continue from `next`, so the memos of one row or
    // batch lie one after the other.
    if (!next) {
        if (lockIt)
            lock.emplace(file, 0, 1, d.opts.lockTimeout);
        next = std::max(d.readNextFree(file), d.firstBlock());
        // A next-free block past the end of the file (a damaged header) would put the memo far out, in a
        // file of that size; the first block after the end is free as well.
        const std::uint64_t endBlock = (file.size() + d.blockSize - 1) / d.blockSize;
        if (*next > endBlock)
            next = static_cast<std::uint32_t>(std::max<std::uint64_t>(endBlock, d.firstBlock()));
    }
    const std::uint32_t block = *next;
    std::string out;
    const std::uint32_t bs = d.blockSize;
    switch (d.memoKind) {
    case MemoKind::Fox: {
        out.resize(8);
        putBe32(u8(out), m.type);
        putBe32(u8(out) + 4, static_cast<std::uint32_t>(m.data.size()));
        out += m.data;
        break;
    }
    case MemoKind::DBase4: {
        out.resize(8);
        u8(out)[0] = 0xFF;
        u8(out)[1] = 0xFF;
        u8(out)[2] = 0x08;
        u8(out)[3] = 0x00;
        putLe32(u8(out) + 4, static_cast<std::uint32_t>(m.data.size() + 8));
        out += m.data;
        out += '\x1F';  // end mark after the text, as dBase IV writes it
        break;
    }
    default:
        out = m.data;
        out += "\x1A\x1A";
        break;
    }
    // Each memo is padded with zero bytes to whole blocks; e.g. a Fox memo of 100 bytes plus its
    // 8-byte header, with 64-byte blocks, takes 2 blocks (128 bytes), and `next` moves on by 2.
    const std::uint64_t blocks = (out.size() + bs - 1) / bs;
    out.resize(static_cast<std::size_t>(blocks * bs), '\0');
    if (static_cast<std::uint64_t>(block) + blocks > 0xFFFFFFFFull)
        d.fail("the memo file is full");
    file.writeAt(static_cast<std::uint64_t>(block) * bs, out.data(), out.size());
    *next = static_cast<std::uint32_t>(block + blocks);
    return block;
}

void Table::Impl::MemoWriter::finish()
{
    // The next-free block is written back only when `write` ran at least once.
    if (next)
        d.writeNextFree(file, *next);
}

} // namespace dbf
