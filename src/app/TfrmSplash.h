#pragma once
#include "SplashLayout.h"
#include <string>

class QTimer;

namespace app {

// The window shown at start: closes after three seconds, on a click, on Enter, or on F8, which first
// clears the practice setting (DataPath) so that start-up goes straight to the setup dialog.
class TfrmSplash : public SplashLayout {
    Q_OBJECT
public:
    TfrmSplash(const platform::Registry& registry, std::string programPath, QWidget* parent = nullptr);
    QTimer* Timer1 = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::string programPath_;
};

} // namespace app
