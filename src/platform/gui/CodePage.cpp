#include "platform/gui/CodePage.h"
#include "platform/gui/DisplayText.h"

#include <QStringDecoder>
#include <QStringEncoder>

#ifdef _WIN32
#include <windows.h>
#endif

namespace platform {

namespace {
constexpr auto DefaultName = "windows-1252";

#ifdef _WIN32
// Qt for Windows converts only the Unicode forms and Latin-1 by name: the other code pages a table can name
// are the system's own, by number (0: not one the system has).
unsigned systemCodePage(const QString& name)
{
    static const struct {
        const char* name;
        unsigned number;
    } pages[] = {
        {"IBM437", 437},        {"IBM850", 850},        {"IBM852", 852},        {"IBM857", 857},
        {"IBM861", 861},        {"IBM865", 865},        {"IBM866", 866},        {"macintosh", 10000},
        {"Big5", 950},          {"EUC-KR", 949},        {"GBK", 936},           {"Shift_JIS", 932},
        {"windows-874", 874},   {"windows-1250", 1250}, {"windows-1251", 1251}, {"windows-1253", 1253},
        {"windows-1254", 1254}, {"windows-1255", 1255}, {"windows-1256", 1256},
    };
    for (const auto& page : pages)
        if (name.compare(QLatin1String(page.name), Qt::CaseInsensitive) == 0)
            return IsValidCodePage(page.number) ? page.number : 0;
    return 0;
}

QString decode(unsigned codePage, const char* bytes, int size)
{
    if (size <= 0)
        return {};
    const int n = MultiByteToWideChar(codePage, 0, bytes, size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, bytes, size, wide.data(), n);
    return QString::fromStdWString(wide);
}

// The bytes of one character, or none when the code page lacks it (no best-fit stand-in).
QByteArray encodeCharacter(unsigned codePage, const QString& ch)
{
    const std::wstring wide = ch.toStdWString();
    char bytes[8];
    BOOL lacking = FALSE;
    const int got = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                        bytes, sizeof bytes, nullptr, &lacking);
    if (got <= 0 || lacking || decode(codePage, bytes, got) != ch)
        return {};
    return QByteArray(bytes, got);
}
#else
bool qtKnows(const QString& name)
{
    return QStringDecoder(name.toLatin1().constData()).isValid() && QStringEncoder(name.toLatin1().constData()).isValid();
}

// The bytes of one character, or none when the code page lacks it: a character counts as held when it converts
// back to itself (the converter's substitution byte does not).
QByteArray encodeCharacter(const QByteArray& codec, const QString& ch)
{
    QStringEncoder encoder(codec.constData());
    const QByteArray bytes = encoder.encode(ch);
    QStringDecoder decoder(codec.constData());
    const QString back = decoder.decode(bytes);
    if (encoder.hasError() || decoder.hasError() || back != ch)
        return {};
    return bytes;
}
#endif
} // namespace

CodePage::CodePage(const std::string& name) : name_(QString::fromStdString(name))
{
    windows1252_ = name_.isEmpty() || name_.compare(DefaultName, Qt::CaseInsensitive) == 0;
#ifdef _WIN32
    if (!windows1252_)
        windowsPage_ = systemCodePage(name_);
    windows1252_ = windows1252_ || windowsPage_ == 0;
#else
    windows1252_ = windows1252_ || !qtKnows(name_);
#endif
    if (windows1252_)
        name_ = DefaultName;
}

QString CodePage::toScreen(const std::string& bytes) const
{
    if (windows1252_)
        return platform::toDisplay(bytes);
#ifdef _WIN32
    return decode(windowsPage_, bytes.data(), static_cast<int>(bytes.size()));
#else
    QStringDecoder decoder(name_.toLatin1().constData());
    return decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
#endif
}

std::string CodePage::fromScreen(const QString& text) const
{
    if (windows1252_)
        return platform::fromDisplay(text);
    // One character at a time, so a character the code page lacks becomes "?" instead of the converter's
    // substitution byte.
#ifndef _WIN32
    const QByteArray codec = name_.toLatin1();
#endif
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString ch = text.mid(i, n);
        i += n;
#ifdef _WIN32
        const QByteArray bytes = encodeCharacter(windowsPage_, ch);
#else
        const QByteArray bytes = encodeCharacter(codec, ch);
#endif
        if (bytes.isEmpty())
            out += '?';
        else
            out.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    return out;
}

} // namespace platform
