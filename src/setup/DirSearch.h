#pragma once
#include <string>

class QWidget;

namespace setup {

// Restricts the folder browser to file-system folders (the only flag the setup dialog passes).
inline constexpr unsigned BIF_RETURNONLYFSDIRS = 1;

// The platform's folder chooser with title as its caption, no preselected folder, centred on the
// screen. Returns the chosen folder's path (at most 260 bytes), or an empty string when the user cancels.
std::string BrowseForDirectory(const std::string& title, unsigned flags, QWidget* owner = nullptr);

} // namespace setup
