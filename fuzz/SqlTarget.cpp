// The one statement shape the native engine takes, parsed from any text.
#include "db/DbError.h"
#include "db/SqlSelect.h"
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string sql(reinterpret_cast<const char*>(data), size);
    try {
        const db::SqlSelect s = db::SqlSelect::parse(sql);
        (void)s;
    } catch (const db::DbError&) {
    }
    return 0;
}
