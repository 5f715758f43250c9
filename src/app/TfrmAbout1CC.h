#pragma once
#include "SplashLayout.h"

namespace app {

// The About window: the splash's layout, a hand cursor, closed by a click anywhere; no timer, no keys.
class TfrmAbout1CC : public SplashLayout {
    Q_OBJECT
public:
    explicit TfrmAbout1CC(const platform::Registry& registry, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool closesOnWindowClick() const override { return true; }
};

} // namespace app
