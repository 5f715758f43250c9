/*
 * Builds the fixed layout that the splash and About windows share, and closes the dialog with
 * accept on a mouse press. The dialog filters events for its child labels, so a press on any of
 * them accepts at once. A press on the dialog's own area accepts only when the subclass's
 * closesOnWindowClick says so. Each time the window is shown, it is moved to the centre of the
 * primary screen.
 */
#include "SplashLayout.h"
#include "Pictures.h"
#include "platform/gui/DisplayText.h"
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>

namespace app {

SplashLayout::SplashLayout(const platform::Registry& registry, int title1Left, int title1Width, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    // The panel fills the whole window, and the picture sits 6 pixels in from its left and top,
    // inside the 3-pixel sunken frame.
    setFixedSize(586, 433);

    panel = new QFrame(this);
    panel->setGeometry(0, 0, 586, 433);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setLineWidth(3);

    picture = new QLabel(panel);
    picture->setGeometry(6, 6, 570, 417);
    picture->setPixmap(splashPicture());
    // The pixmap is stretched to the label's 570 by 417 rectangle instead of being shown at its
    // own size.
    picture->setScaledContents(true);

    // Both title lines share a bold 48-pixel font, centred text and a translucent background so
    // the picture shows through. Only the text, place and colour differ.
    auto titleLine = [this](const QString& text, const QRect& geometry, const QColor& colour) {
        auto* label = new QLabel(text, panel);
        label->setGeometry(geometry);
        label->setAlignment(Qt::AlignCenter);
        QFont font(QStringLiteral("Times New Roman"));
        font.setPixelSize(48);
        font.setBold(true);
        label->setFont(font);
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, colour);
        label->setPalette(pal);
        label->setAttribute(Qt::WA_TranslucentBackground);
        return label;
    };
    // The subclass chooses title1's left edge and width: 24 and 537 for the splash, 23 and 538 for
    // About. title2 takes the dialog's own text colour instead of black.
    title1 = titleLine(QStringLiteral("Zer Iduz LCM"), QRect(title1Left, 112, title1Width, 57), Qt::black);
    title2 = titleLine(QStringLiteral("Medisoft Version 17"), QRect(24, 175, 537, 57),
                       palette().color(QPalette::WindowText));

    supportCaption = new QLabel(QStringLiteral("Support:"), panel);
    supportCaption->move(408, 376);
    supportNumber = new QLabel(QString::fromLatin1(SupportNumber), panel);
    supportNumber->move(464, 376);
    setupVersion = new QLabel(panel);
    setupVersion->setGeometry(24, 408, 300, 16);

    const std::string version = registry.readString(platform::Hive::LocalMachine, platform::SetupKey,
                                                    platform::SetupVerValue);
    // When SetupVer is empty, the label stays blank rather than showing its caption alone.
    if (!version.empty())
        setupVersion->setText(QStringLiteral("Setup Version:  ") + platform::toDisplay(version));

    // setupVersion and panel are not in this list, so a press on either of them is not caught by
    // the filter.
    for (QWidget* w : {static_cast<QWidget*>(picture), static_cast<QWidget*>(title1), static_cast<QWidget*>(title2),
                       static_cast<QWidget*>(supportCaption), static_cast<QWidget*>(supportNumber)})
        w->installEventFilter(this);
}

bool SplashLayout::eventFilter(QObject* watched, QEvent* event)
{
    // A press of any mouse button on a filtered child accepts the dialog and is swallowed. All
    // other events pass on unchanged.
    if (event->type() == QEvent::MouseButtonPress) {
        accept();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void SplashLayout::mousePressEvent(QMouseEvent* event)
{
    // A press on the dialog itself is passed to QDialog unless the subclass lets the whole window
    // close on a click.
    if (closesOnWindowClick())
        accept();
    else
        QDialog::mousePressEvent(event);
}

void SplashLayout::showEvent(QShowEvent* event)
{
    // Centred on the screen.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
    QDialog::showEvent(event);
}

} // namespace app
