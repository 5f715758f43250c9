#pragma once
#include <QMenu>
#include <QMap>
#include <QPixmap>
#include <QList>

namespace app {

// A popup menu that, once owner drawing is switched on, paints its items itself: the item's background
// from a given left edge on (highlight colour when selected), its text as one left-aligned line, the light
// bulbs of the logging items, and, on the main menu, the black side band with the product name running
// upwards. Separators and the frame stay the platform's.
class TrayMenu : public QMenu {
    Q_OBJECT
public:
    struct ItemDrawing {
        int leftEdge = 20;          // where the item's background starts
        int textLeft = 20;          // where its text starts
        QString text;               // drawn instead of the caption
        bool bulb = false;          // draws ImageList1's lit or unlit bulb at (2, top + 2) by checked state
        int askedWidth = 0;         // the item's width when measured; 0 keeps the platform's
        bool drawsSideBand = false; // the last item: records menuHeight and draws the side band
    };

    explicit TrayMenu(QWidget* parent = nullptr);

    void setItemDrawing(QAction* action, ItemDrawing drawing);
    void setImages(QList<QPixmap> images) { images_ = std::move(images); }
    void setOwnerDraw(bool on);
    bool ownerDraw() const { return ownerDraw_; }
    int menuHeight() const { return menuHeight_; }

    static constexpr int SideBandWidth = 18;
    static constexpr int SideBandHeight = 130;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend class TrayMenuStyle;
    void drawItem(QPainter& p, QAction* action, const ItemDrawing& drawing, const QRect& itemRect, bool selected);
    void drawItemText(int leftEdge, QPainter& p, const QString& text, const QRect& itemRect);
    void drawSideBand(QPainter& p);

    QMap<QAction*, ItemDrawing> drawings_;
    QList<QPixmap> images_;
    bool ownerDraw_ = false;
    int menuHeight_ = 0;
};

} // namespace app
