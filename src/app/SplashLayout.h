#pragma once
#include "platform/Registry.h"
#include <QDialog>

class QFrame;
class QLabel;

namespace app {

// The layout the splash and About windows share: a borderless, always-on-top 586 by 433 window with a
// lowered panel, the picture, two title lines, the support caption and number, and the setup version
// (filled from SetupVer when the window is created). A click on any of these closes the window with OK.
class SplashLayout : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* SupportNumber = "1-800-555-0147";

    SplashLayout(const platform::Registry& registry, int title1Left, int title1Width, QWidget* parent = nullptr);

    QFrame* panel = nullptr;
    QLabel* picture = nullptr;
    QLabel* title1 = nullptr;
    QLabel* title2 = nullptr;
    QLabel* supportCaption = nullptr;
    QLabel* supportNumber = nullptr;
    QLabel* setupVersion = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Whether a click on the window itself (outside the labels) closes it.
    virtual bool closesOnWindowClick() const { return false; }
};

} // namespace app
