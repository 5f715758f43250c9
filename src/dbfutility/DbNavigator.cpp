/*
 * Builds the navigator's row of tool buttons from a table indexed by the Button enum and keeps
 * their enabled state in step with a TableDataSet. Each button gets its name, its hint and a 16 by
 * 16 icon painted at run time. It is placed beside the others at ButtonSize pixels and forwards
 * its click as clicked() with its enum value. setDataSet connects the data set's state,
 * current-row and reset signals to updateButtons. updateButtons recomputes every button from
 * whether the set is active, its row count, current row, editing and read-only state and its
 * bookmark.
 */
#include "DbNavigator.h"
#include "TableDataSet.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolButton>

namespace dbfutility {

namespace {

struct ButtonInfo {
    const char* name;
    const char* hint;
    bool repeats;
};

// Entries follow the order of the Button enum, since the constructor looks them up by index; only
// the single and page steps repeat when held.
constexpr ButtonInfo Info[DbNavigator::ButtonCount] = {
    {"nbFirst", "Move to first record", false},
    {"nbPriorPage", "Move backward 10 records", true},
    {"nbPrior", "Move to prior record", true},
    {"nbNext", "Move to next record", true},
    {"nbNextPage", "Move forward 10 records", true},
    {"nbLast", "Move to last record", false},
    {"nbInsert", "Insert new record", false},
    {"nbDelete", "Delete current record", false},
    {"nbEdit", "Edit current record", false},
    {"nbPost", "Post changes of current record", false},
    {"nbCancel", "Cancel changes made to current record", false},
    {"nbRefresh", "Refresh the contents of the dataset", false},
    {"nbSaveBookmark", "Bookmark current record", false},
    {"nbRestoreBookmark", "Go back to saved bookmark", false},
};

QPolygonF triangle(qreal x, bool left)
{
    // A 5-wide, 9-high arrowhead whose flat side is at x.
    if (left)
        return QPolygonF({QPointF(x, 3.5), QPointF(x, 12.5), QPointF(x - 5, 8)});
    // The right-pointing form: flat side at x and the tip 5 further right at height 8, so
    // triangle(5.5, false) spans 5.5 to 10.5.
    return QPolygonF({QPointF(x, 3.5), QPointF(x, 12.5), QPointF(x + 5, 8)});
}

// The button faces, drawn so they look alike on every platform.
QIcon glyph(DbNavigator::Button b)
{
    // Each face is painted on a transparent 16 by 16 pixmap in one dark ink colour.
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(0x20, 0x20, 0x20);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    switch (b) {
    case DbNavigator::First:
        // A bar from x 3 to 4.5, then a left arrow whose tip reaches 5.5 beside the bar.
        p.drawRect(QRectF(3, 3.5, 1.5, 9));
        p.drawPolygon(triangle(10.5, true));
        break;
    case DbNavigator::PriorPage:
        p.drawPolygon(triangle(8, true));
        // Flat sides at 8 and 13 put the tips at 3 and 8, so the second arrow's tip touches the
        // first one's flat side.
        p.drawPolygon(triangle(13, true));
        break;
    case DbNavigator::Prior:
        p.drawPolygon(triangle(10.5, true));
        break;
    case DbNavigator::Next:
        p.drawPolygon(triangle(5.5, false));
        break;
    case DbNavigator::NextPage:
        p.drawPolygon(triangle(3, false));
        p.drawPolygon(triangle(8, false));
        break;
    case DbNavigator::Last:
        p.drawPolygon(triangle(5.5, false));
        // Mirrors First: the arrow spans 5.5 to 10.5 and the bar runs from 11.5 to 13.
        p.drawRect(QRectF(11.5, 3.5, 1.5, 9));
        break;
    case DbNavigator::Insert:
        p.drawRect(QRectF(7, 3, 2, 10));
        p.drawRect(QRectF(3, 7, 10, 2));
        break;
    case DbNavigator::Delete:
        p.drawRect(QRectF(3, 7, 10, 2));
        break;
    case DbNavigator::Edit:
        p.drawPolygon(QPolygonF({QPointF(3, 11), QPointF(13, 11), QPointF(8, 4)}));
        break;
    case DbNavigator::Post: {
        p.setPen(QPen(ink, 2));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(3, 8), QPointF(6.5, 11.5), QPointF(13, 4.5)}));
        break;
    }
    case DbNavigator::Cancel:
        p.setPen(QPen(ink, 2));
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
        break;
    case DbNavigator::Refresh: {
        p.setPen(QPen(ink, 1.6));
        p.setBrush(Qt::NoBrush);
        // Qt arc angles are in sixteenths of a degree: the arc starts at 60 degrees and sweeps
        // 280, leaving a gap at the upper right where the arrowhead sits.
        p.drawArc(QRectF(3, 3, 10, 10), 60 * 16, 280 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawPolygon(QPolygonF({QPointF(9, 1), QPointF(13, 4), QPointF(9, 6.5)}));
        break;
    }
    case DbNavigator::SaveBookmark:
    case DbNavigator::RestoreBookmark: {
        QPainterPath flag;
        flag.moveTo(4.5, 2.5);
        flag.lineTo(11.5, 2.5);
        flag.lineTo(11.5, 13.5);
        flag.lineTo(8, 10.5);
        flag.lineTo(4.5, 13.5);
        flag.closeSubpath();
        // Save shows a filled flag, restore only its outline.
        if (b == DbNavigator::SaveBookmark) {
            p.drawPath(flag);
        } else {
            p.setPen(QPen(ink, 1.2));
            p.setBrush(Qt::NoBrush);
            p.drawPath(flag);
        }
        break;
    }
    }
    // The painter is ended before the pixmap becomes an icon.
    p.end();
    return QIcon(pm);
}

} // namespace

DbNavigator::DbNavigator(QWidget* parent) : QWidget(parent)
{
    for (int i = 0; i < ButtonCount; ++i) {
        auto* b = new QToolButton(this);
        const ButtonInfo& info = Info[i];
        b->setObjectName(QString::fromLatin1(info.name));
        b->setToolTip(QString::fromLatin1(info.hint));
        b->setAccessibleName(QString::fromLatin1(info.hint));
        b->setIcon(glyph(static_cast<Button>(i)));
        b->setIconSize(QSize(16, 16));
        b->setGeometry(i * ButtonSize, 0, ButtonSize, ButtonSize);
        // The buttons never take keyboard focus, so a click leaves focus where it was.
        b->setFocusPolicy(Qt::NoFocus);
        if (info.repeats) {
            b->setAutoRepeat(true);
            b->setAutoRepeatDelay(500);
            b->setAutoRepeatInterval(100);
        }
        // i is captured by value, so each button reports its own index.
        connect(b, &QToolButton::clicked, this, [this, i] { emit clicked(static_cast<Button>(i)); });
        buttons_[static_cast<std::size_t>(i)] = b;
    }
    // 14 buttons of 25 pixels make the widget 350 by 25.
    setFixedSize(ButtonCount * ButtonSize, ButtonSize);
    // With no data set yet, every button starts disabled.
    updateButtons();
}

void DbNavigator::setDataSet(TableDataSet* dataSet)
{
    // All connections from the old data set to this widget are dropped first, so a replaced set no
    // longer drives the buttons.
    if (dataSet_)
        disconnect(dataSet_, nullptr, this, nullptr);
    dataSet_ = dataSet;
    if (dataSet_) {
        connect(dataSet_, &TableDataSet::stateChanged, this, &DbNavigator::updateButtons);
        connect(dataSet_, &TableDataSet::currentRowChanged, this, &DbNavigator::updateButtons);
        connect(dataSet_, &TableDataSet::resetDone, this, &DbNavigator::updateButtons);
    }
    updateButtons();
}

void DbNavigator::updateButtons()
{
    const bool active = dataSet_ && dataSet_->isActive();
    const int rows = active ? dataSet_->rowCount() : 0;
    const int row = active ? dataSet_->currentRow() : -1;
    const bool editing = active && dataSet_->isEditing();
    const bool writable = active && !dataSet_->isReadOnly();
    // hasRow is false without an active set, so isInsertRow below is only called when a data set
    // is there.
    const bool hasRow = row >= 0 && row < rows;
    const bool up = hasRow && row > 0;
    // With 5 rows, row 0 enables only the forward buttons and row 4 only the backward ones; a
    // single row enables neither, and no current row (-1) enables none.
    const bool down = hasRow && row < rows - 1;

    // Entries follow the enum order the loop below relies on. Edit works only outside editing,
    // post and cancel only while editing, and insert needs just a writable set, so it works on an
    // empty table.
    const bool enabled[ButtonCount] = {
        up,                                                          // first
        up,                                                          // prior page
        up,                                                          // prior
        down,                                                        // next
        down,                                                        // next page
        down,                                                        // last
        writable,                                                    // insert
        hasRow && writable,                                          // delete
        hasRow && writable && !editing,                              // edit
        editing,                                                     // post
        editing,                                                     // cancel
        active,                                                      // refresh
        hasRow && !dataSet_->isInsertRow(row),                       // save bookmark
        active && dataSet_->hasBookmark(),                           // restore bookmark
    };
    for (int i = 0; i < ButtonCount; ++i)
        buttons_[static_cast<std::size_t>(i)]->setEnabled(enabled[i]);
}

} // namespace dbfutility
