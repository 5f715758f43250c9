/*
 * Builds the log window. It opens its own dbf::Table shared and read-only, wraps it in a
 * LogTableModel, and shows it in a table view with a custom row indicator, with the panels placed
 * by hand in FormResize. Find, Refresh and CSV export are actions on the grid, and their prompts
 * go through the askFindText and askCsvPath hooks. Print preview page requests call printReport,
 * which drives LogReport under a cancellable progress window. Table errors go to the error report
 * and never stop the window.
 */
#include "TfrmViewLog.h"
#include "LogCsv.h"
#include "RequestViewer.h"
#include "platform/Settings.h"
#include "log/TransactionLog.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QDir>
#include <QFrame>
#include <QInputDialog>
#include <QProgressDialog>
#include <QSaveFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QVBoxLayout>

namespace logviewer {

namespace {

// The row indicator: a narrow strip left of the rows that marks the current one with a triangle.
class RowIndicator : public QHeaderView {
public:
    // The header is fixed at 14 pixels and cannot be clicked or highlighted, so it only marks a
    // row and never selects one.
    explicit RowIndicator(QTableView* view) : QHeaderView(Qt::Vertical, view), view_(view)
    {
        setSectionsClickable(false);
        setHighlightSections(false);
        setSectionResizeMode(QHeaderView::Fixed);
        setFixedWidth(14);
    }

protected:
    // Paints the ordinary section first. Only for the view's current row does it then add a small
    // filled triangle, centred and in the palette's text colour. The separate save/restore pairs
    // keep the two paintings' pen, brush and antialiasing apart.
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override
    {
        painter->save();
        QHeaderView::paintSection(painter, rect, logicalIndex);
        painter->restore();
        if (view_->currentIndex().row() != logicalIndex)
            return;
        const QPointF c = QRectF(rect).center();
        const QPointF arrow[3] = {{c.x() - 3, c.y() - 4}, {c.x() + 2, c.y()}, {c.x() - 3, c.y() + 4}};
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(palette().color(QPalette::WindowText));
        painter->drawPolygon(arrow, 3);
        painter->restore();
    }

private:
    QTableView* view_;
};

} // namespace

TfrmViewLog::TfrmViewLog(const std::string& dataFolder, ErrorReport reportError, QWidget* parent)
    : QDialog(parent), reportError_(std::move(reportError)), logPath_(platform::joinPath(dataFolder, translog::LogFileName))
{
    setObjectName(QStringLiteral("frmViewLog"));
    setWindowTitle(QStringLiteral("Quorin Log"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);

    // A failed open is reported but not rethrown, so the window still opens, with the model over
    // the unopened table giving no rows.
    try {
        dbf::OpenOptions options;
        options.mode = dbf::OpenMode::Shared;
        options.readOnly = true;
        vLog.open(logPath_, options);
    } catch (const std::exception& e) {
        if (reportError_)
            reportError_(e.what());
    }

    dsLog = new LogTableModel(vLog, this);

    pnlGrid = new QFrame(this);
    pnlGrid->setObjectName(QStringLiteral("pnlGrid"));
    wwDBGrid1 = new QTableView(pnlGrid);
    wwDBGrid1->setObjectName(QStringLiteral("wwDBGrid1"));
    wwDBGrid1->setVerticalHeader(new RowIndicator(wwDBGrid1));
    wwDBGrid1->setModel(dsLog);
    wwDBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    wwDBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    wwDBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    wwDBGrid1->setTabKeyNavigation(true);
    wwDBGrid1->setShowGrid(true);
    wwDBGrid1->setWordWrap(true);
    wwDBGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    wwDBGrid1->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    QHeaderView* titles = wwDBGrid1->horizontalHeader();
    titles->setSectionsClickable(false);
    titles->setHighlightSections(false);
    titles->setSectionResizeMode(QHeaderView::Interactive);
    titles->setStretchLastSection(false);
    titles->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (std::size_t c = 0; c < LogColumns.size(); ++c)
        wwDBGrid1->setColumnWidth(static_cast<int>(c), columnWidth(LogColumns[c].widthChars));
    // Starting on the first row gives the indicator and Find Next a current row; an empty log
    // leaves none.
    if (dsLog->rowCount() > 0)
        wwDBGrid1->setCurrentIndex(dsLog->index(0, 0));
    // The indicator paints a triangle only for the current row, so its viewport must repaint when
    // the current row changes, or the triangle would stay on the old row.
    connect(wwDBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, wwDBGrid1->verticalHeader()->viewport(),
            qOverload<>(&QWidget::update));
    connect(wwDBGrid1, &QTableView::doubleClicked, this, &TfrmViewLog::wwDBGrid1DblClick);
    auto* gridLayout = new QVBoxLayout(pnlGrid);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->addWidget(wwDBGrid1);

    pnlButtons = new QFrame(this);
    pnlButtons->setObjectName(QStringLiteral("pnlButtons"));
    cmdClose = new QPushButton(QStringLiteral("&Close"), pnlButtons);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    cmdClose->setAutoDefault(false);
    cmdPrint = new QPushButton(QStringLiteral("&Print"), pnlButtons);
    cmdPrint->setObjectName(QStringLiteral("cmdPrint"));
    cmdPrint->setAutoDefault(false);
    auto* buttons = new QHBoxLayout(pnlButtons);
    buttons->addStretch();
    buttons->addWidget(cmdClose);
    buttons->addWidget(cmdPrint);
    connect(cmdClose, &QPushButton::clicked, this, &QDialog::accept);
    connect(cmdPrint, &QPushButton::clicked, this, &TfrmViewLog::cmdPrintClick);

    addCommands();
    // The panels' geometry is set by hand, so it is laid out once here; resizeEvent repeats this
    // on every later size change.
    resize(ClientWidth, ClientHeight);
    FormResize();
}

void TfrmViewLog::addCommands()
{
    // Each action is owned by the grid and has a window-wide shortcut, so its keys work wherever
    // focus is in the window. ActionsContextMenu lists the same actions as the grid's right-click
    // menu.
    auto add = [this](const char* text, const QKeySequence& key) {
        auto* action = new QAction(QString::fromLatin1(text), wwDBGrid1);
        action->setShortcut(key);
        action->setShortcutContext(Qt::WindowShortcut);
        wwDBGrid1->addAction(action);
        return action;
    };
    actFind = add("Find...", QKeySequence::Find);
    actFindNext = add("Find Next", QKeySequence(Qt::Key_F3));
    actRefresh = add("Refresh", QKeySequence(Qt::Key_F5));
    actExportCsv = add("Export to CSV...", QKeySequence(Qt::CTRL | Qt::Key_E));
    wwDBGrid1->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(actFind, &QAction::triggered, this, &TfrmViewLog::findClick);
    // Find Next opens Find when nothing has been searched yet; a search that finds nothing beeps.
    connect(actFindNext, &QAction::triggered, this, [this] {
        if (findText.isEmpty())
            return findClick();
        if (!findNext())
            QApplication::beep();
    });
    connect(actRefresh, &QAction::triggered, this, &TfrmViewLog::refresh);
    connect(actExportCsv, &QAction::triggered, this, &TfrmViewLog::exportClick);

    // Cancel gives nullopt, and OK with an empty text gives an empty string, which findClick also
    // treats as cancelled; the previous text is offered as the default.
    askFindText = [this](const QString& previous) -> std::optional<QString> {
        bool ok = false;
        const QString text = QInputDialog::getText(this, QStringLiteral("Find"), QStringLiteral("Find what:"),
                                                   QLineEdit::Normal, previous, &ok);
        if (!ok)
            return std::nullopt;
        return text;
    };
    askCsvPath = [this] {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Export to CSV"), QStringLiteral("log.csv"),
                                            QStringLiteral("CSV files (*.csv)"));
    };
}

void TfrmViewLog::findClick()
{
    const std::optional<QString> text = askFindText ? askFindText(findText) : std::nullopt;
    if (!text || text->isEmpty())
        return;
    findText = *text;
    if (!findNext())
        QApplication::beep();
}

bool TfrmViewLog::findNext()
{
    const int rows = dsLog->rowCount();
    if (findText.isEmpty() || rows == 0)
        return false;
    // With no current row the start is -1, so the scan begins at row 0. For example, with 5 rows
    // and row 3 current, rows 4, 0, 1, 2, 3 are scanned, so the current row comes last.
    const int start = wwDBGrid1->currentIndex().isValid() ? wwDBGrid1->currentIndex().row() : -1;
    for (int i = 1; i <= rows; ++i) {
        const int r = (start + i) % rows;
        for (int c = 0; c < dsLog->columnCount(); ++c) {
            // In each row the columns are tried left to right on their display text, and the first
            // matching cell is made current and scrolled into view.
            if (dsLog->index(r, c).data().toString().contains(findText, Qt::CaseInsensitive)) {
                wwDBGrid1->setCurrentIndex(dsLog->index(r, c));
                wwDBGrid1->scrollTo(dsLog->index(r, c));
                return true;
            }
        }
    }
    return false;
}

void TfrmViewLog::refresh()
{
    // The position is saved before the reload. A table never opened is opened now with the
    // constructor's options. An error is only reported, and the model is reloaded either way.
    const QModelIndex current = wwDBGrid1->currentIndex();
    try {
        if (vLog.isOpen()) {
            vLog.refresh();
        } else {
            dbf::OpenOptions options;
            options.mode = dbf::OpenMode::Shared;
            options.readOnly = true;
            vLog.open(logPath_, options);
        }
    } catch (const std::exception& e) {
        if (reportError_)
            reportError_(e.what());
    }
    dsLog->reload();
    const int rows = dsLog->rowCount();
    // The saved row is clamped to the new range. A saved row 7 with 5 rows now lands on row 4, and
    // no saved row (-1) lands on row 0, column 0.
    if (rows > 0)
        wwDBGrid1->setCurrentIndex(
            dsLog->index(std::min(std::max(current.row(), 0), rows - 1), current.isValid() ? current.column() : 0));
}

void TfrmViewLog::exportClick()
{
    const QString path = askCsvPath ? askCsvPath() : QString();
    if (!path.isEmpty())
        exportCsv(path);
}

bool TfrmViewLog::exportCsv(const QString& path)
{
    const QByteArray csv = logCsv(*dsLog, vLog.isOpen() ? vLog.codePageName() : std::string());
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces path only on commit, so a failed or short
    // write leaves any existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(csv) != csv.size() || !file.commit()) {
        if (reportError_)
            reportError_("Cannot write " + QDir::toNativeSeparators(path).toStdString() + ": " +
                         file.errorString().toStdString());
        return false;
    }
    return true;
}

bool TfrmViewLog::printReport(QPrinter& printer, const LogRowSource& rows)
{
    // The window's range starts at 0..1. Each callback raises the maximum to at least 1, so an
    // empty report still has a valid range. It then pumps events so Cancel can be clicked, and
    // returns false to stop printing once cancelled. With autoClose and autoReset off, the window
    // stays until close().
    QProgressDialog progress(QStringLiteral("Printing the log..."), QStringLiteral("Cancel"), 0, 1, this);
    progress.setObjectName(QStringLiteral("printProgress"));
    progress.setWindowTitle(QString::fromLatin1(LogReport::DocumentName));
    progress.setWindowModality(Qt::WindowModal);
    // A long log shows the window at once; a short one only if it takes a while.
    progress.setMinimumDuration(rows.count() >= LongLogRows ? 0 : 500);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    // A set print time keeps the header's time the same across preview repaints; otherwise each
    // print takes the clock's time.
    const bool printed =
        ppReport1.print(printer, rows, printTime_.isValid() ? printTime_ : QDateTime::currentDateTime(),
                        [&progress](int done, int total) {
                            progress.setMaximum(std::max(total, 1));
                            progress.setValue(done);
                            QCoreApplication::processEvents();
                            return !progress.wasCanceled();
                        });
    progress.close();
    return printed;
}

TfrmViewLog::~TfrmViewLog()
{
    vLog.close();
}

int TfrmViewLog::columnWidth(int chars) const
{
    // For example, 10 characters at an average width of 7 pixels, with a 4-pixel space, give 10*7
    // + 2*4 = 78 pixels; the two spaces pad the cell.
    const QFontMetrics metrics(wwDBGrid1->font());
    return chars * metrics.averageCharWidth() + 2 * metrics.horizontalAdvance(QLatin1Char(' '));
}

void TfrmViewLog::FormResize()
{
    const int w = width();
    const int h = height();
    // At the default 761 by 385 size with Margin 8, the button panel sits at y 336, 745 by 41. The
    // grid sits at (8, 8), 745 by 320, leaving 8 pixels between the two panels.
    pnlButtons->setGeometry(Margin, h - ButtonPanelHeight - Margin, w - 2 * Margin, ButtonPanelHeight);
    pnlGrid->setGeometry(Margin, Margin, w - 2 * Margin, h - ButtonPanelHeight - 3 * Margin);
}

void TfrmViewLog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    FormResize();
}

void TfrmViewLog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Centres the frame, title bar included, on the screen's available area, on the first show
    // only. A maximised window is left alone, and later shows keep where the user put it.
    if (centred_ || isMaximized())
        return;
    centred_ = true;
    if (QScreen* s = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(s->availableGeometry().center());
        move(frame.topLeft());
    }
}

void TfrmViewLog::wwDBGrid1DblClick()
{
    const QModelIndex current = wwDBGrid1->currentIndex();
    if (!current.isValid())
        return;
    // The row's stored request is turned into display text and shown in a modal viewer that lives
    // only during this call.
    RequestViewer txtViewReq(displayText(dsLog->row(current.row()).request), this);
    txtViewReq.exec();
}

void TfrmViewLog::cmdPrintClick()
{
    QPrinter printer(QPrinter::HighResolution);
    LogReport::setUpPrinter(printer);
    QPrintPreviewDialog preview(&printer, this);
    preview.setObjectName(QStringLiteral("ppPreview"));
    preview.setWindowTitle(QString::fromLatin1(LogReport::DocumentName));
    // The preview emits paintRequested each time it needs pages, and each time the whole report is
    // printed again onto the given printer.
    connect(&preview, &QPrintPreviewDialog::paintRequested, this,
            [this](QPrinter* target) { printReport(*target, *dsLog); });
    preview.setWindowState(preview.windowState() | Qt::WindowMaximized);
    preview.exec();
}

} // namespace logviewer
