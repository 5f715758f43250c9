#pragma once

namespace platform {

// Window captions on the screen exactly as the windows give them, an empty one staying empty. Left to
// itself, Qt's platform layer on X11 and Windows shows the program's name in place of an empty caption
// (a message box whose caption is empty reads "dbfutility"), and appends an application display name to
// every other one.
//
// installExactWindowTitles() watches every top-level window of the running QApplication (once; later calls
// do nothing): when one is shown or its caption changes, the caption the window system holds is set to the
// window's own title again. Elsewhere (the offscreen platform, Wayland) it changes nothing.
void installExactWindowTitles();

} // namespace platform
