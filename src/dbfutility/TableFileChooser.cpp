/*
 * Shows the file-open dialog and keeps the folder of the last opened table in a per-user INI
 * settings file. initialFolder picks the start folder from that setting, a fixed data folder or
 * the home folder, in that order, and choose runs the modal dialog from there.
 */
#include "TableFileChooser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <memory>

namespace dbfutility {

namespace {
constexpr const char* LastFolderKey = "LastFolder";

// The user's settings file of dbfutility (an INI file in the user's configuration folder).
std::unique_ptr<QSettings> userSettings()
{
    // Built afresh for each read or write; both use the same format, scope and names, so they
    // address the same file.
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("dbfutility"),
                                       QStringLiteral("dbfutility"));
}
} // namespace

void FileDialogChooser::remember(const QString& folder)
{
    userSettings()->setValue(QLatin1String(LastFolderKey), folder);
}

QString FileDialogChooser::initialFolder()
{
    const QString last = userSettings()->value(QLatin1String(LastFolderKey)).toString();
    // A remembered folder that no longer exists is passed over.
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString data = QStringLiteral("c:\\udir20\\data");
    if (QFileInfo(QDir::fromNativeSeparators(data)).isDir())
        return data;
    return QDir::homePath();
}

std::optional<QString> FileDialogChooser::choose(QWidget* parent)
{
    QFileDialog od1(parent, QStringLiteral("Open DBF"), initialFolder(), QStringLiteral("Foxpro (*.dbf)"));
    od1.setObjectName(QStringLiteral("od1"));
    od1.setAcceptMode(QFileDialog::AcceptOpen);
    // AnyFile lets a name be typed that does not exist yet.
    od1.setFileMode(QFileDialog::AnyFile);
    od1.setDefaultSuffix(QStringLiteral("dbf"));
    if (od1.exec() != QDialog::Accepted || od1.selectedFiles().isEmpty())
        return std::nullopt;
    return od1.selectedFiles().constFirst();
}

} // namespace dbfutility
