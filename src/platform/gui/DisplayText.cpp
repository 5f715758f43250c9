/*
 * Converts between the program's Windows-1252 bytes and Qt strings, decoding through Qt's codec
 * when it exists and the core's table otherwise, and always encoding through the core's table.
 */
#include "DisplayText.h"
#include "platform/Cp1252.h"

#include <QStringDecoder>

namespace platform {

QString toDisplay(const std::string& bytes)
{
    QStringDecoder decoder("windows-1252");
    if (decoder.isValid())
        return decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // Fallback for when Qt has no such codec.
    const std::u16string u = utf16FromCp1252(bytes);
    return QString(reinterpret_cast<const QChar*>(u.data()), static_cast<qsizetype>(u.size()));
}

std::string fromDisplay(const QString& text)
{
    return cp1252FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                static_cast<std::size_t>(text.size())));
}

} // namespace platform
