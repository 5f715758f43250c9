/*
 * Draws the program's images with QPainter instead of loading them: 16×16 menu images, the splash
 * background and an application icon in four sizes. Each function builds new pixmaps on every
 * call. The menu images and icon start from a transparent fill, so only the drawn shapes show.
 */
#include "Pictures.h"
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace app {

namespace {

// Antialiasing is off, so the shapes have hard pixel edges. Lit and unlit differ in glass and
// outline colour, and only the lit bulb gets its two white highlight pixels.
QPixmap bulb(bool lit)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor glass = lit ? QColor::fromRgb(LitBulbRgb) : QColor(170, 170, 170);
    const QColor outline = lit ? QColor(160, 110, 0) : QColor(90, 90, 90);
    p.setPen(outline);
    p.setBrush(glass);
    p.drawEllipse(QRect(3, 1, 9, 9));
    p.fillRect(QRect(5, 9, 6, 2), glass);
    p.fillRect(QRect(5, 11, 6, 3), QColor(110, 110, 110));
    p.setPen(QColor(70, 70, 70));
    p.drawLine(5, 12, 10, 12);
    p.drawLine(6, 14, 9, 14);
    if (lit) {
        p.setPen(Qt::white);
        p.drawPoint(6, 4);
        p.drawPoint(6, 5);
    }
    return pm;
}

// Shapes 0, 1 and 3 have their own cases; any other value, such as the 4 passed by imageList1,
// draws the rounded rectangle.
QPixmap simpleImage(const QColor& colour, int shape)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(colour.darker(160));
    p.setBrush(colour);
    switch (shape) {
    case 0: p.drawEllipse(QRect(2, 2, 11, 11)); break;      // about
    case 1: p.drawRect(QRect(2, 3, 11, 10)); break;         // setup
    case 3: p.drawRect(QRect(4, 2, 7, 12)); break;          // delete
    default: p.drawRoundedRect(QRect(1, 4, 13, 8), 3, 3); break; // view
    }
    return pm;
}

} // namespace

// The list position is the image index: 0 about, 1 setup, 2 unlit bulb, 3 delete, 4 view, 5 lit
// bulb.
QList<QPixmap> imageList1()
{
    return {simpleImage(QColor(70, 110, 190), 0), simpleImage(QColor(120, 120, 120), 1), bulb(false),
            simpleImage(QColor(190, 60, 60), 3), simpleImage(QColor(60, 150, 90), 4), bulb(true)};
}

QPixmap splashPicture()
{
    // Not filled transparent, because the gradient below covers every pixel of the 571×417 area.
    QPixmap pm(571, 417);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 417);
    sky.setColorAt(0.0, QColor(214, 228, 240));
    sky.setColorAt(0.55, QColor(250, 250, 246));
    sky.setColorAt(1.0, QColor(200, 214, 228));
    p.fillRect(pm.rect(), sky);
    // A band of waves behind the titles and a dark foot strip for the support line.
    for (int i = 0; i < 6; ++i) {
        QPainterPath wave;
        const int y = 60 + i * 8;
        wave.moveTo(0, y);
        for (int x = 0; x <= 571; x += 40)
            wave.quadTo(x + 20, y + ((x / 40) % 2 ? 14 : -14), x + 40, y);
        p.setPen(QPen(QColor(120, 150, 190, 90 - i * 12), 2));
        p.drawPath(wave);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 60, 95, 40));
    p.drawEllipse(QPointF(470, 300), 150, 90);
    p.setBrush(QColor(60, 120, 170, 35));
    p.drawEllipse(QPointF(110, 330), 170, 70);
    QLinearGradient foot(0, 360, 0, 417);
    foot.setColorAt(0, QColor(230, 236, 244));
    foot.setColorAt(1, QColor(190, 204, 222));
    // The foot strip runs from y = 360 to the bottom edge, 57 px tall.
    p.fillRect(QRect(0, 360, 571, 57), foot);
    p.setPen(QColor(150, 165, 185));
    p.drawLine(0, 360, 571, 360);
    return pm;
}

QIcon applicationIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        QRadialGradient g(size * 0.35, size * 0.3, size * 0.8);
        g.setColorAt(0, QColor(90, 150, 220));
        g.setColorAt(1, QColor(20, 50, 110));
        p.setBrush(g);
        // The pen widths scale with the size: the outline is 1 px at 16 and 3 px at 48, while the
        // white ring and handle are twice as wide.
        p.setPen(QPen(QColor(10, 25, 60), size / 16.0));
        p.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
        p.setPen(QPen(Qt::white, size / 8.0));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(size * 0.25, size * 0.22, size * 0.5, size * 0.5));
        p.drawLine(QPointF(size * 0.58, size * 0.62), QPointF(size * 0.78, size * 0.82));
        icon.addPixmap(pm);
    }
    return icon;
}

} // namespace app
