#include "TableFileChooser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace dbfutility {

QString FileDialogChooser::initialFolder()
{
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
    od1.setFileMode(QFileDialog::AnyFile);
    od1.setDefaultSuffix(QStringLiteral("dbf"));
    if (od1.exec() != QDialog::Accepted || od1.selectedFiles().isEmpty())
        return std::nullopt;
    return od1.selectedFiles().constFirst();
}

} // namespace dbfutility
