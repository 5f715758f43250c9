#include "TfrmViewLog.h"
#include "RequestViewer.h"
#include "platform/Settings.h"
#include "log/TransactionLog.h"

#include <QFrame>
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
    explicit RowIndicator(QTableView* view) : QHeaderView(Qt::Vertical, view), view_(view)
    {
        setSectionsClickable(false);
        setHighlightSections(false);
        setSectionResizeMode(QHeaderView::Fixed);
        setFixedWidth(14);
    }

protected:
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

TfrmViewLog::TfrmViewLog(const std::string& programFolder, ErrorReport reportError, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmViewLog"));
    setWindowTitle(QStringLiteral("Quorin Log"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);

    try {
        dbf::OpenOptions options;
        options.mode = dbf::OpenMode::Shared;
        options.readOnly = true;
        vLog.open(platform::joinPath(programFolder, translog::LogFileName), options);
    } catch (const std::exception& e) {
        if (reportError)
            reportError(e.what());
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
    if (dsLog->rowCount() > 0)
        wwDBGrid1->setCurrentIndex(dsLog->index(0, 0));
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

    resize(ClientWidth, ClientHeight);
    FormResize();
}

TfrmViewLog::~TfrmViewLog()
{
    vLog.close();
}

int TfrmViewLog::columnWidth(int chars) const
{
    const QFontMetrics metrics(wwDBGrid1->font());
    return chars * metrics.averageCharWidth() + 2 * metrics.horizontalAdvance(QLatin1Char(' '));
}

void TfrmViewLog::FormResize()
{
    const int w = width();
    const int h = height();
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
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* target) {
        ppReport1.print(*target, *dsLog, printTime_.isValid() ? printTime_ : QDateTime::currentDateTime());
    });
    preview.setWindowState(preview.windowState() | Qt::WindowMaximized);
    preview.exec();
}

} // namespace logviewer
