// Elsewhere the registry's two values come from registry.reg beside the program.
#include "Registry.h"
#include "Settings.h"

namespace platform {

std::unique_ptr<Registry> Registry::forProgram(const std::string& programPath)
{
    return std::make_unique<RegFileRegistry>(joinPath(folderOf(programPath), "registry.reg"));
}

} // namespace platform
