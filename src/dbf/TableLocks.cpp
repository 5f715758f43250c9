#include "dbf/TableImpl.h"

namespace dbf {

namespace {

// The header's lock byte; rows are locked at the bytes below it, one per record number, as the levels'
// own engines do.
constexpr std::uint64_t FoxHeaderLock = 0x7FFFFFFEull;
constexpr std::uint64_t DBaseHeaderLock = 0xEFFFFFFEull;

} // namespace

std::uint64_t Table::Impl::headerLock() const { return fox() ? FoxHeaderLock : DBaseHeaderLock; }
std::uint64_t Table::Impl::recordLock(RecordNumber r) const { return headerLock() - 1 - r; }

std::uint64_t Table::Impl::maxRecords() const
{
    const std::uint64_t room = (1ull << 31) - hdrLen - 2;
    return room / (static_cast<std::uint64_t>(recLen) + 1);
}

void Table::Impl::lockWholeTable()
{
    const std::uint64_t max = maxRecords();
    if (!dbf.tryLock(headerLock() - max, max + 2, true))
        throw LockError(path + ": the table is locked by another user");
}

} // namespace dbf
