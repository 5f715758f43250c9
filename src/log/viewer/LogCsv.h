#pragma once
#include "LogRow.h"

#include <QByteArray>
#include <QString>
#include <string>

namespace logviewer {

// The log's 8-bit text as characters, through the code page the table's header names (the table layer's
// name for it, e.g. "IBM850"); Windows-1252 when it names none or one this system does not know.
QString fromCodePage(const std::string& bytes, const std::string& codePageName);

// The rows as a CSV file: UTF-8 with a byte-order mark, a first line with the viewer's column titles, one
// line per row with the five columns in the viewer's order, CR LF after every line, and a field quoted (its
// quotes doubled) when it holds a comma, a quote, a CR or an LF (RFC 4180). The texts are the stored ones,
// line breaks included, converted from the table's code page; a text that starts with =, +, -, @, TAB or CR
// gets a leading ' so that no spreadsheet takes it for a formula.
QByteArray logCsv(const LogRowSource& rows, const std::string& codePageName);

} // namespace logviewer
