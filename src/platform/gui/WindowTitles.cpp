#include "WindowTitles.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#ifdef _WIN32
#include <windows.h>
#elif defined(DOVEX_HAVE_XCB) && QT_CONFIG(xcb)
#define DOVEX_X11_TITLES 1
#include <QGuiApplication>
#include <xcb/xcb.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#endif

namespace platform {

namespace {

#ifdef DOVEX_X11_TITLES
xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t result = reply->atom;
    std::free(reply);
    return result;
}
#endif

// Puts the title into the native window as it is. The platform layer has already set its own version of it
// (on creation and on every change), which this replaces.
void setNativeTitle(QWindow* window, const QString& title)
{
#ifdef _WIN32
    SetWindowTextW(reinterpret_cast<HWND>(window->winId()), reinterpret_cast<const wchar_t*>(title.utf16()));
#elif defined(DOVEX_X11_TITLES)
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* connection = x11->connection();
    // The window manager shows _NET_WM_NAME (UTF-8) when it is there; Qt sets WM_NAME to the title as given.
    // The atoms are asked for once for each connection.
    static xcb_connection_t* asked = nullptr;
    static xcb_atom_t netWmName = XCB_ATOM_NONE;
    static xcb_atom_t utf8String = XCB_ATOM_NONE;
    if (asked != connection) {
        asked = connection;
        netWmName = atom(connection, "_NET_WM_NAME");
        utf8String = atom(connection, "UTF8_STRING");
    }
    if (netWmName == XCB_ATOM_NONE || utf8String == XCB_ATOM_NONE)
        return;
    const QByteArray text = title.toUtf8();
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), netWmName,
                        utf8String, 8, static_cast<std::uint32_t>(text.size()), text.constData());
    xcb_flush(connection);
#else
    (void)window;
    (void)title;
#endif
}

class ExactTitles : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show && event->type() != QEvent::WindowTitleChange)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !widget->isWindow())
            return false;
        QWindow* window = widget->windowHandle();
        if (window && window->handle())  // the native window exists
            setNativeTitle(window, widget->windowTitle());
        return false;
    }
};

} // namespace

void installExactWindowTitles()
{
    static const QString name = QStringLiteral("exactWindowTitles");
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->findChild<QObject*>(name, Qt::FindDirectChildrenOnly))
        return;
    auto* watcher = new ExactTitles(app);
    watcher->setObjectName(name);
    app->installEventFilter(watcher);
}

} // namespace platform
