/*
 * Shows the start-up splash, which closes on a single-shot three-second timer, a click, Enter or
 * F8. F8 first writes an empty DataPath to the program's settings. Any exception from that write
 * is stored and rethrown by rethrowError once exec has returned.
 */
#include "TfrmSplash.h"
#include "platform/Settings.h"
#include <QKeyEvent>
#include <QTimer>

namespace app {

TfrmSplash::TfrmSplash(const platform::Registry& registry, std::string programPath, QWidget* parent)
    : SplashLayout(registry, 24, 537, parent), programPath_(std::move(programPath))
{
    setWindowTitle(QStringLiteral("Quorin"));
    Timer1 = new QTimer(this);
    Timer1->setSingleShot(true);
    Timer1->setInterval(3000);
    connect(Timer1, &QTimer::timeout, this, &QDialog::accept);
    Timer1->start();
}

void TfrmSplash::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        accept();
        break;
    // The write's exception is kept and the window closes anyway, so a failed write still ends the
    // splash.
    case Qt::Key_F8: {
        try {
            platform::Settings settings = platform::Settings::forProgram(programPath_);
            settings.write(platform::Settings::DataPath, "");
        } catch (...) {
            // No error may cross the window's event handling; the start-up sequence reports it.
            error_ = std::current_exception();
        }
        accept();
        break;
    }
    default:
        break; // other keys, Esc included, do nothing
    }
}

void TfrmSplash::rethrowError() const
{
    // Does nothing when F8 was not pressed or when its write succeeded.
    if (error_)
        std::rethrow_exception(error_);
}

} // namespace app
