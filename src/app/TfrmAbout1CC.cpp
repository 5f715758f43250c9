/*
 * Makes the About window from the shared layout. Accepting every key event keeps Esc and Enter
 * from closing it.
 */
#include "TfrmAbout1CC.h"
#include <QKeyEvent>

namespace app {

TfrmAbout1CC::TfrmAbout1CC(const platform::Registry& registry, QWidget* parent)
    : SplashLayout(registry, 23, 538, parent)
{
    setWindowTitle(QStringLiteral("About Quorin"));
    setCursor(Qt::PointingHandCursor);
}

void TfrmAbout1CC::keyPressEvent(QKeyEvent* event) { event->accept(); }

} // namespace app
