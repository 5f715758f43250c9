#include "LogCsv.h"
#include "platform/gui/CodePage.h"

namespace logviewer {

QString fromCodePage(const std::string& bytes, const std::string& codePageName)
{
    return platform::CodePage(codePageName).toScreen(bytes);
}

namespace {

// A spreadsheet takes a cell that starts with one of these as a formula (or, for TAB and CR, may turn it into
// one), and a peer's bytes in the log could then run as a link or a command when the file is opened.
bool startsLikeAFormula(const QByteArray& utf8)
{
    if (utf8.isEmpty())
        return false;
    const char c = utf8.front();
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

void appendField(QByteArray& out, const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    if (startsLikeAFormula(utf8))
        utf8.prepend('\'');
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
    // The byte-order mark tells spreadsheets on Windows that the file is UTF-8 (they take the system's code page
    // otherwise, and 8-bit names come out wrong).
    QByteArray out("\xEF\xBB\xBF");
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
