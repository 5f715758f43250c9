#pragma once
#include "SplashLayout.h"
#include <exception>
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
    // After the window has closed: throws the error of F8's write, if there was one.
    void rethrowError() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::string programPath_;
    std::exception_ptr error_;
};

} // namespace app
