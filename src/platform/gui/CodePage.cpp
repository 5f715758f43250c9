#include "platform/gui/CodePage.h"
#include "platform/gui/DisplayText.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace platform {

namespace {
constexpr auto DefaultName = "windows-1252";
}

CodePage::CodePage(const std::string& name) : name_(QString::fromStdString(name))
{
    if (name_.isEmpty() || name_.compare(DefaultName, Qt::CaseInsensitive) == 0 ||
        !QStringDecoder(name_.toLatin1().constData()).isValid() ||
        !QStringEncoder(name_.toLatin1().constData()).isValid()) {
        name_ = DefaultName;
        windows1252_ = true;
    } else {
        windows1252_ = false;
    }
}

QString CodePage::toScreen(const std::string& bytes) const
{
    if (windows1252_)
        return platform::toDisplay(bytes);
    QStringDecoder decoder(name_.toLatin1().constData());
    return decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::string CodePage::fromScreen(const QString& text) const
{
    if (windows1252_)
        return platform::fromDisplay(text);
    const QByteArray codec = name_.toLatin1();
    // One character at a time, so a character the code page lacks becomes "?" instead of the
    // converter's substitution byte; a character counts as held when it converts back to itself.
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString ch = text.mid(i, n);
        i += n;
        QStringEncoder encoder(codec.constData());
        const QByteArray bytes = encoder.encode(ch);
        QStringDecoder decoder(codec.constData());
        const QString back = decoder.decode(bytes);
        if (encoder.hasError() || decoder.hasError() || back != ch || bytes.isEmpty())
            out += '?';
        else
            out.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    return out;
}

} // namespace platform
