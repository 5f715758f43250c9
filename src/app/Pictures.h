#pragma once
#include <QIcon>
#include <QList>
#include <QPixmap>

namespace app {

// The program's pictures, drawn at run time so that no binary resource is needed.

// The picture of the splash and About windows: 571 by 417 pixels.
QPixmap splashPicture();
// The application's icon (tray icon and window icon).
QIcon applicationIcon();
// ImageList1: six 16 by 16 images. Image 2 is an unlit light bulb, image 5 a lit one.
QList<QPixmap> imageList1();

inline constexpr int UnlitBulbImage = 2;
inline constexpr int LitBulbImage = 5;
// The glass colour of the lit bulb (what a test looks for on a checked logging item).
inline constexpr unsigned LitBulbRgb = 0xFFD800;

} // namespace app
