#pragma once
#include <QImage>
#include <QString>
#include <QDir>

// Writes a screenshot made by a test into <build>/screenshots/<name>.png and returns its path.
inline QString saveScreenshot(const QImage& image, const QString& name)
{
    QDir dir(QString::fromUtf8(DOVEX_BINARY_DIR));
    dir.mkpath(QStringLiteral("screenshots"));
    const QString path = dir.filePath(QStringLiteral("screenshots/") + name + QStringLiteral(".png"));
    image.save(path, "PNG");
    return path;
}
