/*
 * Owner-draws the tray menus. A proxy style gives items the widths their drawings ask for.
 * paintEvent draws the frame and then each visible item, either through the style or, for actions
 * with a registered ItemDrawing, through drawItem. Until setOwnerDraw(true), both the widths and
 * the painting fall back to QMenu's own. The item whose drawing sets drawsSideBand records the
 * menu's height, which drawSideBand uses to centre its upward-running caption.
 */
#include "TrayMenu.h"
#include "Pictures.h"
#include <QEvent>
#include <QCoreApplication>
#include <QPainter>
#include <QPaintEvent>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

namespace app {

// Gives owner-drawn items the width they ask for; heights stay as the platform measures them.
class TrayMenuStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override
    {
        QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
        const auto* menu = qobject_cast<const TrayMenu*>(widget);
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        // Widths change only for menu items of an owner-drawn TrayMenu; every other measurement
        // keeps the base style's size.
        if (type == CT_MenuItem && menu && item && menu->ownerDraw_) {
            for (auto it = menu->drawings_.cbegin(); it != menu->drawings_.cend(); ++it) {
                // Items are matched to drawings by their text, not by their action. Any
                // registration with equal text and a positive askedWidth sets the width, and with
                // none the measured width stands.
                if (it.key()->text() == item->text && it->askedWidth > 0)
                    result.setWidth(it->askedWidth);
            }
        }
        return result;
    }
};

TrayMenu::TrayMenu(QWidget* parent) : QMenu(parent)
{
    auto* style = new TrayMenuStyle;
    // The menu is made the style's parent, so the style is deleted with the menu; setStyle itself
    // does not take ownership.
    style->setParent(this);
    setStyle(style);
}

// A second call for the same action replaces its earlier drawing.
void TrayMenu::setItemDrawing(QAction* action, ItemDrawing drawing) { drawings_[action] = std::move(drawing); }

void TrayMenu::setOwnerDraw(bool on)
{
    ownerDraw_ = on;
    // Items are measured again with the widths they ask for.
    QEvent styleChange(QEvent::StyleChange);
    // The StyleChange event makes QMenu measure its items again, so sizeFromContents now sees the
    // new ownerDraw_.
    QCoreApplication::sendEvent(this, &styleChange);
    update();
}

void TrayMenu::paintEvent(QPaintEvent* event)
{
    if (!ownerDraw_)
        return QMenu::paintEvent(event);

    QPainter p(this);
    // The background and the menu frame are painted first, and each item is then painted over
    // them.
    p.fillRect(rect(), palette().color(QPalette::Window));
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.state = QStyle::State_None;
    frame.lineWidth = style()->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, this);
    frame.midLineWidth = 0;
    style()->drawPrimitive(QStyle::PE_FrameMenu, &frame, &p, this);

    for (QAction* action : actions()) {
        if (!action->isVisible())
            continue;
        const QRect itemRect = actionGeometry(action);
        // Separators and items without a registered drawing are drawn by the style in the usual
        // way.
        if (action->isSeparator() || !drawings_.contains(action)) {
            QStyleOptionMenuItem opt;
            initStyleOption(&opt, action);
            opt.rect = itemRect;
            style()->drawControl(QStyle::CE_MenuItem, &opt, &p, this);
            continue;
        }
        // An item counts as selected only when it is the active action and is enabled, so a
        // disabled item never shows the highlight.
        drawItem(p, action, drawings_.value(action), itemRect, action == activeAction() && action->isEnabled());
    }
}

void TrayMenu::drawItem(QPainter& p, QAction* action, const ItemDrawing& drawing, const QRect& itemRect, bool selected)
{
    p.save();
    const QColor brush = palette().color(selected ? QPalette::Highlight : QPalette::Window);
    QColor textColour = palette().color(selected ? QPalette::HighlightedText : QPalette::WindowText);
    if (!action->isEnabled())
        textColour = palette().color(QPalette::Disabled, QPalette::WindowText);
    QRect r = itemRect;
    // The fill starts at the drawing's leftEdge, not at the item's left, so with leftEdge 20 the
    // first 20 pixels of the row are left as they are.
    r.setLeft(drawing.leftEdge);
    p.fillRect(r, brush);
    p.setFont(font());
    p.setPen(textColour);
    if (drawing.bulb) {
        // A checked item shows the lit bulb image and an unchecked one the unlit image. When the
        // image list is too short for that index, no bulb is drawn.
        const int image = action->isChecked() ? LitBulbImage : UnlitBulbImage;
        if (image < images_.size())
            p.drawPixmap(2, itemRect.top() + 2, images_.at(image));
    }
    drawItemText(drawing.textLeft, p, drawing.text, itemRect);
    if (action->menu()) {
        QStyleOption arrow;
        arrow.initFrom(this);
        arrow.rect = QRect(itemRect.right() - 14, itemRect.top(), 10, itemRect.height());
        arrow.palette.setColor(QPalette::ButtonText, textColour);
        arrow.palette.setColor(QPalette::WindowText, textColour);
        style()->drawPrimitive(QStyle::PE_IndicatorArrowRight, &arrow, &p, this);
    }
    p.restore();
    // The band is drawn after restore, so its own font and pen start from the painter's outer
    // state. menuHeight_ is this item's bottom: a top of 100 and a height of 22 give 122.
    if (drawing.drawsSideBand) {
        menuHeight_ = itemRect.top() + itemRect.height();
        drawSideBand(p);
    }
}

void TrayMenu::drawItemText(int leftEdge, QPainter& p, const QString& text, const QRect& itemRect)
{
    QRect r = itemRect;
    r.setLeft(leftEdge);
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, text);
}

void TrayMenu::drawSideBand(QPainter& p)
{
    p.save();
    p.fillRect(QRect(0, 0, SideBandWidth, SideBandHeight), Qt::black);

    // Tahoma 7 pt (or the closest font there is), two pixels taller, turned to run upwards.
    QFont font(QStringLiteral("Tahoma"));
    font.setBold(false);
    // Converts 7 points to pixels with rounding. At 96 dpi, (672 + 36) / 72 = 9, so the font is 11
    // pixels.
    const int sevenPointPixels = (7 * logicalDpiY() + 36) / 72;
    font.setPixelSize(sevenPointPixels + 2);
    p.setFont(font);
    p.setPen(Qt::white);
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(Qt::black);

    const QString name = QStringLiteral("Quorin");
    const int w = QFontMetrics(font, this).horizontalAdvance(name);
    const int h = menuHeight_;
    // After the -90 degree rotation, the text runs upward from y. For example, with h 200 and w
    // 40, y is 120, so the text spans 120 up to 80 and is centred on 100, half the height.
    const int y = w + (h - w) / 2;
    p.translate(0, y);
    p.rotate(-90);
    // In the rotated frame, the ascent as y places the baseline so that the glyphs start at the
    // band's left edge.
    p.drawText(QPoint(0, QFontMetrics(font, this).ascent()), name);
    p.restore();
}

} // namespace app
