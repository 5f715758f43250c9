/*
 * Wraps Qt's folder chooser for the setup dialog and returns the chosen folder with native
 * separators in the local 8-bit encoding.
 */
#include "DirSearch.h"
#include <QFileDialog>
#include <QDir>

namespace setup {

std::string BrowseForDirectory(const std::string& title, unsigned flags, QWidget* owner)
{
    QFileDialog::Options options = QFileDialog::ShowDirsOnly;
    (void)flags; // the chooser only ever returns file-system folders
    const QString chosen = QFileDialog::getExistingDirectory(owner, QString::fromLocal8Bit(title.c_str()),
                                                             QString(), options);
    if (chosen.isEmpty())
        return {};
    std::string path = QDir::toNativeSeparators(chosen).toLocal8Bit().toStdString();
    // Anything past 260 bytes is dropped, so the result never exceeds that length.
    if (path.size() > 260)
        path.resize(260);
    return path;
}

} // namespace setup
