#pragma once
#include <QString>
#include <array>
#include <cstddef>
#include <string>

namespace logviewer {

// One row of the transaction log as the grid and the report show it: the stored bytes, never converted.
struct LogRow {
    std::string transType;
    std::string recPort;
    std::string repPort;
    std::string result;
    std::string request;
};

// The log's columns in the order the viewer shows them, with the grid's width in characters and the title
// that both the grid and the printed report use.
struct LogColumn {
    const char* field;
    int widthChars;
    const char* title;
};
inline constexpr std::array<LogColumn, 5> LogColumns{{
    {"TRANSTYPE", 12, "Transport Type"},
    {"RECPORT", 25, "Receive Port"},
    {"REPPORT", 25, "Response Port"},
    {"RESULT", 40, "Result"},
    {"REQUEST", 40, "Request"},
}};
enum LogColumnIndex { ColTransType = 0, ColRecPort, ColRepPort, ColResult, ColRequest };

// The text of column `column` of a row.
const std::string& columnBytes(const LogRow& row, int column);
std::string& columnBytes(LogRow& row, int column);

// A log text for the screen or the report: the bytes through the display code page, every CR LF, CR or LF
// a line break ("\n"), so the segments of a request stand on their own lines. Only the shown copy changes.
QString displayText(const std::string& bytes);

// Where the viewer's grid and its report read the rows from, in table order.
class LogRowSource {
public:
    virtual ~LogRowSource() = default;
    virtual int count() const = 0;
    virtual LogRow row(int index) const = 0;
};

} // namespace logviewer
