#include "LogCsv.h"
#include "platform/gui/CodePage.h"

namespace logviewer {

QString fromCodePage(const std::string& bytes, const std::string& codePageName)
{
    return platform::CodePage(codePageName).toScreen(bytes);
}

namespace {

void appendField(QByteArray& out, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    const bool quoted = utf8.contains(',') || utf8.contains('"') || utf8.contains('\r') || utf8.contains('\n');
    if (!quoted) {
        out += utf8;
        return;
    }
    out += '"';
    for (char c : utf8) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

} // namespace

QByteArray logCsv(const LogRowSource& rows, const std::string& codePageName)
{
    QByteArray out;
    for (std::size_t c = 0; c < LogColumns.size(); ++c) {
        if (c > 0)
            out += ',';
        appendField(out, QString::fromLatin1(LogColumns[c].title));
    }
    out += "\r\n";
    const int count = rows.count();
    for (int r = 0; r < count; ++r) {
        const LogRow row = rows.row(r);
        for (int c = 0; c < static_cast<int>(LogColumns.size()); ++c) {
            if (c > 0)
                out += ',';
            appendField(out, fromCodePage(columnBytes(row, c), codePageName));
        }
        out += "\r\n";
    }
    return out;
}

} // namespace logviewer
