#pragma once
#include "LogReport.h"
#include "LogTableModel.h"
#include "dbf/Table.h"

#include <QDateTime>
#include <QDialog>
#include <functional>
#include <optional>
#include <string>

class QAction;
class QFrame;
class QPrinter;
class QPushButton;
class QTableView;

namespace logviewer {

// Shows an error's text the way the application reports errors that reach it (a message box).
using ErrorReport = std::function<void(const std::string& text)>;

// "Quorin Log": the transaction log in a read-only grid, the whole request of a row on a double-click, and
// the printed log through a print preview. The window reads log.dbf in the program's data folder through its own
// table object, opened for shared, read-only use while the window exists; the log writer goes on appending
// meanwhile, and the grid shows the rows the table held when the window opened.
//
// When the table cannot be opened, the error's text goes to the error report and the window opens with an
// empty grid.
//
// The grid's context menu and shortcuts add: "Find..." (Ctrl+F) and "Find Next" (F3) over every column,
// "Refresh" (F5) to take the log's rows as they are now, and "Export to CSV..." (Ctrl+E) for the rows shown.
class TfrmViewLog : public QDialog {
    Q_OBJECT
public:
    static constexpr int ClientWidth = 761;
    static constexpr int ClientHeight = 385;
    static constexpr int Margin = 8;              // left, right and bottom, also between the two panels
    static constexpr int ButtonPanelHeight = 41;
    static constexpr int LongLogRows = 1000; // printing this many rows shows its progress at once

    TfrmViewLog(const std::string& dataFolder, ErrorReport reportError, QWidget* parent = nullptr);
    ~TfrmViewLog() override;

    // The time printed in the report's header; the clock's time when not set.
    void setPrintTime(const QDateTime& at) { printTime_ = at; }

    // The grid's width for a column of the given number of characters in the grid's font.
    int columnWidth(int chars) const;

    dbf::Table vLog;
    LogTableModel* dsLog = nullptr;
    QFrame* pnlGrid = nullptr;
    QTableView* wwDBGrid1 = nullptr;
    QFrame* pnlButtons = nullptr;
    QPushButton* cmdClose = nullptr;
    QPushButton* cmdPrint = nullptr;
    LogReport ppReport1;
    QAction* actFind = nullptr;
    QAction* actFindNext = nullptr;
    QAction* actRefresh = nullptr;
    QAction* actExportCsv = nullptr;

    // Where Find asks for its text and Export for the file (tests answer them): by default an input box and
    // the platform's save dialog. Nothing or an empty text cancels.
    std::function<std::optional<QString>(const QString& previous)> askFindText;
    std::function<QString()> askCsvPath;

    // The row after the current one (wrapping round) with findText in any column, case-insensitive, made
    // current; false when no row has it.
    bool findNext();
    QString findText;
    // The log's live rows as they are now; the current row stays where it was as far as there are rows.
    void refresh();
    // Writes the rows shown as CSV (see logCsv); false after reporting why it could not.
    bool exportCsv(const QString& path);
    // The report onto printer with a progress window that can cancel it; false when cancelled or failed.
    bool printReport(QPrinter& printer, const LogRowSource& rows);

public slots:
    // The grid's double-click: the current row's request in the "Request Viewer", modal.
    void wwDBGrid1DblClick();
    // "&Print": the report in the print preview, maximised and modal over this window.
    void cmdPrintClick();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void FormResize();
    void addCommands();
    void findClick();
    void exportClick();

    ErrorReport reportError_;
    std::string logPath_;
    QDateTime printTime_;
    bool centred_ = false;
};

} // namespace logviewer
