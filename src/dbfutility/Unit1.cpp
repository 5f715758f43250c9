/*
 * Builds and runs the main window. The constructor wires a File menu, a TableModel over a
 * TableDataSet shown by a DbGrid in a sunken frame, and a DbNavigator, then connects their signals
 * to the window's handlers. The data set holds the record cursor and the edit state. The grid's
 * current row and the data set's current row are kept in step in both directions, with syncing_
 * suppressing the echo when the window moves the grid itself. Navigation, open, close and window
 * close first finish the grid's cell editor; open, close and window close go through postPending,
 * so a record that cannot be written blocks them. Errors from the data set are caught and shown
 * through the prompter, and the table stays open.
 */
#include "Unit1.h"
#include "CellDelegate.h"
#include "DbGrid.h"
#include "TableDataSet.h"
#include "TableFileChooser.h"
#include "TableModel.h"
#include "platform/gui/DisplayText.h"
#include "platform/gui/QtPrompter.h"

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QMenuBar>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

namespace dbfutility {

namespace {
// Position and outer size the window is placed at; showEvent later subtracts the frame margins
// from the size so the frame fits inside it.
constexpr int DesignedLeft = 192;
constexpr int DesignedTop = 108;
constexpr int DesignedWidth = 870;
constexpr int DesignedHeight = 796;
// Width in pixels that FormResize gives the navigator strip at the bottom-left of the client area.
constexpr int NavigatorWidth = 350;
} // namespace

TForm1::TForm1(TableFileChooser* od1, platform::Prompter* prompter, QWidget* parent)
    : QMainWindow(parent), od1_(od1), prompter_(prompter)
{
    // With no chooser or prompter passed in, the window creates and owns its own; from here on the
    // raw pointers are used either way.
    if (!od1_) {
        ownChooser_ = std::make_unique<FileDialogChooser>();
        od1_ = ownChooser_.get();
    }
    if (!prompter_) {
        ownPrompter_ = std::make_unique<platform::QtPrompter>(this);
        prompter_ = ownPrompter_.get();
    }

    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("DBF Utility"));
    setAcceptDrops(true);

    menuBar()->setObjectName(QStringLiteral("MainMenu1"));
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    file->setObjectName(QStringLiteral("File1"));
    OpenTable1 = file->addAction(QStringLiteral("Open Table"));
    OpenTable1->setObjectName(QStringLiteral("OpenTable1"));
    CloseTable1 = file->addAction(QStringLiteral("Close Table"));
    CloseTable1->setObjectName(QStringLiteral("CloseTable1"));
    Exit1 = file->addAction(QStringLiteral("Exit"));
    Exit1->setObjectName(QStringLiteral("Exit1"));
    connect(OpenTable1, &QAction::triggered, this, &TForm1::OpenTable1Click);
    connect(CloseTable1, &QAction::triggered, this, &TForm1::CloseTable1Click);
    connect(Exit1, &QAction::triggered, this, &TForm1::Exit1Click);

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(client);
    // The window filters the client widget's events so that a resize of it lays out the panel and
    // the navigator (see eventFilter).
    client->installEventFilter(this);

    // The data set and the model are children of the window, not of the client widget; the grid is
    // built hidden and shown only once a table opens.
    Dbf1 = new TableDataSet(this);
    Dbf1->setObjectName(QStringLiteral("Dbf1"));
    wwDataSource1 = new TableModel(Dbf1, this);
    wwDataSource1->setObjectName(QStringLiteral("wwDataSource1"));

    Panel2 = new QFrame(client);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel2->setLineWidth(2);
    auto* panelLayout = new QVBoxLayout(Panel2);
    panelLayout->setContentsMargins(0, 0, 0, 0);

    wwDBGrid1 = new DbGrid(Panel2);
    wwDBGrid1->setObjectName(QStringLiteral("wwDBGrid1"));
    wwDBGrid1->setModel(wwDataSource1);
    panelLayout->addWidget(wwDBGrid1);
    wwDBGrid1->hide();

    wwDBNavigator1 = new DbNavigator(client);
    wwDBNavigator1->setObjectName(QStringLiteral("wwDBNavigator1"));
    wwDBNavigator1->setDataSet(Dbf1);

    connect(wwDBNavigator1, &DbNavigator::clicked, this, &TForm1::navigatorClick);
    connect(wwDBGrid1, &DbGrid::insertRequested, this, &TForm1::insertRecord);
    connect(wwDBGrid1, &DbGrid::deleteRequested, this, &TForm1::deleteRecord);
    connect(wwDBGrid1, &DbGrid::cancelRequested, this, &TForm1::cancelRecord);
    connect(static_cast<CellDelegate*>(wwDBGrid1->itemDelegate()), &CellDelegate::editorModified, this, [this] {
        // Typing into a cell puts the record into edit mode, so post and cancel apply to it.
        if (!Dbf1->isActive() || Dbf1->isEditing())
            return;
        try {
            Dbf1->edit();
        } catch (const std::exception& e) {
            showError(e);
        }
    });
    connect(wwDataSource1, &TableModel::failed, this, qOverload<const QString&>(&TForm1::showError));
    // Grid cursor moves go to gridCurrentChanged and data set cursor moves go to
    // dataSetRowChanged; together they keep both on the same row.
    connect(wwDBGrid1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { gridCurrentChanged(current); });
    connect(Dbf1, &TableDataSet::currentRowChanged, this, &TForm1::dataSetRowChanged);

    move(DesignedLeft, DesignedTop);
    resize(DesignedWidth, DesignedHeight);
}

TForm1::~TForm1()
{
    // The grid and model go before the data set they show.
    delete wwDBGrid1;
    wwDBGrid1 = nullptr;
}

void TForm1::OpenTable1Click()
{
    // An absent or empty choice, as from a cancelled dialog, leaves the current table as it is.
    const std::optional<QString> chosen = od1_->choose(this);
    if (!chosen || chosen->isEmpty())
        return;
    openFile(*chosen);
}

void TForm1::openFile(const QString& file)
{
    const QFileInfo info(file);
    if (!info.exists())
        return;
    // A missing file returns silently before anything changes; an edit that cannot be posted keeps
    // the current table open and leaves the new file unopened.
    if (Dbf1->isActive() && !postPending())
        return;
    Dbf1->close();
    setWindowTitle(QStringLiteral("DBF Utility"));
    // The path is rebuilt from the absolute folder and the file name, then converted to native
    // separators and the file-system encoding for the data set's std::string open.
    const QString path = QDir(info.absolutePath()).filePath(info.fileName());
    const std::string nativePath = QFile::encodeName(QDir::toNativeSeparators(path)).toStdString();
    try {
        // The inner try retries read-only after any failure of the writable open; only a failure
        // of the read-only open, or of a later step, reaches the outer catch and NotATable.
        try {
            Dbf1->open(nativePath);
        } catch (...) {
            // A table this user may read but not write is shown read-only; a file that is no table fails
            // here too and gets the message below.
            Dbf1->open(nativePath, true);
            setWindowTitle(QStringLiteral("DBF Utility (read-only)"));
        }
        // The folder is recorded for the chooser's next start only after a successful open.
        od1_->remember(info.absolutePath());
        // Columns as wide as their fields (within reason), like the grid's designed columns.
        const QFontMetrics fm = wwDBGrid1->fontMetrics();
        for (int c = 0; c < wwDataSource1->columnCount(); ++c) {
            // Column c of the model is taken as field c of the data set, matching TableModel's one
            // column per field in table order.
            const dbf::Field& f = Dbf1->fields()[static_cast<std::size_t>(c)];
            // Width in characters starts from the field's length; dates, date-times and memos get
            // fixed counts instead. Example: a character field of length 80 is capped at 60 zeros,
            // measured, given 12 pixels more, and clamped to 40..320 pixels.
            int chars = f.length;
            switch (f.kind) {
            case dbf::FieldKind::Date:
                chars = 10;
                break;
            case dbf::FieldKind::DateTime:
                chars = 19;
                break;
            case dbf::FieldKind::Memo:
            case dbf::FieldKind::BinaryMemo:
                chars = 24;
                break;
            default:
                break;
            }
            const int title = fm.horizontalAdvance(wwDataSource1->headerData(c, Qt::Horizontal).toString());
            const int content = fm.horizontalAdvance(QString(std::min(chars, 60), QLatin1Char('0')));
            wwDBGrid1->setColumnWidth(c, std::clamp(std::max(content, title) + 12, 40, 320));
        }
        wwDBGrid1->show();
        update();
    } catch (...) {
        // Any failure leaves no table open, restores the plain title and hides the grid; the
        // message box has an empty caption.
        Dbf1->close();
        setWindowTitle(QStringLiteral("DBF Utility"));
        prompter_->message("", NotATable, platform::Buttons::Ok);
        wwDBGrid1->hide();
        update();
    }
}

void TForm1::CloseTable1Click()
{
    // A pending edit that cannot be posted cancels the close and keeps the table shown.
    if (Dbf1->isActive() && !postPending())
        return;
    Dbf1->close();
    setWindowTitle(QStringLiteral("DBF Utility"));
    wwDBGrid1->hide();
    update();
}

void TForm1::Exit1Click()
{
    close();
}

// The navigator sits 30 pixels above the client area's bottom edge; the panel keeps its position
// and fills the width, its height ending 5 pixels above the navigator and never below zero.
// Example: a 700-pixel-high client area puts the navigator at 670 and makes the panel 665 high.
void TForm1::FormResize()
{
    const QWidget* client = centralWidget();
    const int navigatorTop = client->height() - 30;
    wwDBNavigator1->setGeometry(0, navigatorTop, NavigatorWidth, DbNavigator::ButtonSize);
    Panel2->setGeometry(Panel2->x(), Panel2->y(), client->width(), std::max(0, navigatorTop - 5));
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    // Falls through to the base filter, so the resize still reaches the client widget.
    if (watched == centralWidget() && event->type() == QEvent::Resize)
        FormResize();
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // Ignoring the close event keeps the window open when the pending record cannot be written.
    if (Dbf1->isActive() && !postPending()) {
        event->ignore();
        return;
    }
    Dbf1->close();
    event->accept();
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    // Drags are accepted only when they carry at least one local file URL; droppedFile returns the
    // first local file among the URLs.
    if (!droppedFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event)
{
    const QString file = droppedFile(event->mimeData());
    if (file.isEmpty())
        return;
    event->acceptProposedAction();
    openFile(file);
}

QString TForm1::droppedFile(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return {};
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            return url.toLocalFile();
    return {};
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Runs once, at the first show, when the native window's frame margins are known; null margins
    // leave the size set in the constructor.
    if (placed_)
        return;
    placed_ = true;
    // The designed size is the outer size, frame included.
    if (const QWindow* w = windowHandle()) {
        const QMargins m = w->frameMargins();
        // Example: with frame margins of 8, 31, 8 and 8, the size becomes 854 by 757, so the outer
        // size is 870 by 796.
        if (!m.isNull())
            resize(DesignedWidth - m.left() - m.right(), DesignedHeight - m.top() - m.bottom());
    }
}

void TForm1::navigatorClick(DbNavigator::Button button)
{
    try {
        switch (button) {
        case DbNavigator::First:
            // Each move first commits the open cell editor into the edit buffer, so the data set
            // has the typed value before it moves.
            wwDBGrid1->finishEditing();
            Dbf1->first();
            break;
        case DbNavigator::PriorPage:
            wwDBGrid1->finishEditing();
            Dbf1->moveBy(-DbNavigator::PageSize);
            break;
        case DbNavigator::Prior:
            wwDBGrid1->finishEditing();
            Dbf1->moveBy(-1);
            break;
        case DbNavigator::Next:
            wwDBGrid1->finishEditing();
            Dbf1->moveBy(1);
            break;
        case DbNavigator::NextPage:
            wwDBGrid1->finishEditing();
            Dbf1->moveBy(DbNavigator::PageSize);
            break;
        case DbNavigator::Last:
            wwDBGrid1->finishEditing();
            Dbf1->last();
            break;
        case DbNavigator::Insert:
            insertRecord();
            break;
        case DbNavigator::Delete:
            deleteRecord();
            break;
        case DbNavigator::Edit:
            // Puts the data set into edit mode, then opens the editor on the grid's current cell
            // so the user can type at once.
            wwDBGrid1->finishEditing();
            Dbf1->edit();
            wwDBGrid1->setFocus();
            wwDBGrid1->edit(wwDBGrid1->currentIndex());
            break;
        case DbNavigator::Post:
            wwDBGrid1->finishEditing();
            Dbf1->post();
            break;
        case DbNavigator::Cancel:
            cancelRecord();
            break;
        case DbNavigator::Refresh:
            wwDBGrid1->finishEditing();
            Dbf1->refresh();
            break;
        case DbNavigator::SaveBookmark:
            wwDBGrid1->finishEditing();
            Dbf1->saveBookmark();
            break;
        case DbNavigator::RestoreBookmark:
            wwDBGrid1->finishEditing();
            Dbf1->restoreBookmark();
            break;
        }
    } catch (const std::exception& e) {
        showError(e);
    }
}

void TForm1::gridCurrentChanged(const QModelIndex& current)
{
    // The grid moves its cursor itself while rows come and go; the data set says where it is afterwards.
    if (syncing_ || Dbf1->rowsChanging() || !current.isValid() || !Dbf1->isActive() ||
        current.row() == Dbf1->currentRow())
        return;
    // When the move fails, the data set stays on its old row and the check below puts the grid
    // back there.
    try {
        Dbf1->moveTo(current.row());
    } catch (const std::exception& e) {
        showError(e);
    }
    // A record that could not be written keeps the cursor.
    if (wwDBGrid1->currentIndex().row() != Dbf1->currentRow())
        dataSetRowChanged(Dbf1->currentRow());
}

void TForm1::dataSetRowChanged(int row)
{
    // Rows out of range and tables with no columns are ignored; a grid already on the row is left
    // alone, which also stops the echo from gridCurrentChanged.
    if (row < 0 || row >= wwDataSource1->rowCount() || wwDataSource1->columnCount() == 0)
        return;
    const QModelIndex current = wwDBGrid1->currentIndex();
    if (current.isValid() && current.row() == row)
        return;
    // The grid keeps its current column, or takes column 0 when it has none (column -1 becomes 0).
    const QModelIndex target = wwDataSource1->index(row, std::max(0, current.column()));
    // syncing_ makes gridCurrentChanged ignore the currentChanged this call raises, so the data
    // set is not moved a second time.
    syncing_ = true;
    wwDBGrid1->setCurrentIndex(target);
    syncing_ = false;
    wwDBGrid1->scrollTo(target);
}

bool TForm1::postPending()
{
    // The cell editor is committed first, so checkBrowseMode posts the value still being typed.
    wwDBGrid1->finishEditing();
    try {
        Dbf1->checkBrowseMode();
        return true;
    } catch (const std::exception& e) {
        showError(e);
        return false;
    }
}

void TForm1::insertRecord()
{
    // Closed and read-only tables ignore insert requests; focus returns to the grid even when the
    // insert fails.
    if (!Dbf1->isActive() || Dbf1->isReadOnly())
        return;
    wwDBGrid1->finishEditing();
    try {
        Dbf1->insert();
    } catch (const std::exception& e) {
        showError(e);
    }
    wwDBGrid1->setFocus();
}

void TForm1::deleteRecord()
{
    if (!Dbf1->isActive() || Dbf1->currentRow() < 0 || Dbf1->isReadOnly())
        return;
    // Deleting needs a current record and a Yes answer; the open cell editor is discarded, not
    // stored, before the record is removed.
    if (prompter_->message("Confirm", "Delete record?", platform::Buttons::YesNo) != platform::Answer::Yes)
        return;
    wwDBGrid1->discardEditing();
    try {
        Dbf1->remove();
    } catch (const std::exception& e) {
        showError(e);
    }
}

void TForm1::cancelRecord()
{
    if (!Dbf1->isActive())
        return;
    // The cell editor's text is dropped before the data set's edit buffer is cancelled.
    wwDBGrid1->discardEditing();
    Dbf1->cancel();
}

void TForm1::showError(const std::exception& e)
{
    // The caption is the application name set in main; the text is the exception's message
    // unchanged.
    prompter_->message(QCoreApplication::applicationName().toStdString(), e.what(), platform::Buttons::Ok);
}

void TForm1::showError(const QString& text)
{
    // Text from the model's failed signal passes through platform::fromDisplay before it is shown.
    prompter_->message(QCoreApplication::applicationName().toStdString(), platform::fromDisplay(text),
                       platform::Buttons::Ok);
}

} // namespace dbfutility
