#include "LibrarySearch.h"

namespace platform {

void restrictLibrarySearch() {}

} // namespace platform
