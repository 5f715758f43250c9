// The screen's message boxes and input dialog, driven headless.
#include "platform/gui/DisplayText.h"
#include "platform/gui/QtPrompter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>

using namespace platform;

namespace {

// Creates the one QApplication on the first call and keeps it for the whole run. argc and argv are
// static because QApplication keeps referring to them after construction. The object is never
// deleted.
QApplication& app()
{
    static int argc = 1;
    static char name[] = "platform_gui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

// Runs `act` on the next modal window as soon as it is shown.
void whenModalShown(std::function<void(QWidget*)> act)
{
    // The timer polls every 10 ms because the modal window only exists once the blocking call
    // under test has started its own event loop. It is heap-allocated and freed through
    // deleteLater after it fires once.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            // Stopping before act keeps a later tick from acting a second time while act is still
            // closing the window.
            timer->stop();
            timer->deleteLater();
            act(w);
        }
    });
    timer->start();
}

// What pressOnBox copied from the box before clicking it, since the box is gone by the time the
// prompter call returns.
struct SeenBox {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::Information;
    QStringList buttons;
    QWidget* parent = nullptr;
};

void pressOnBox(SeenBox& seen, QMessageBox::StandardButton which)
{
    // seen is captured by reference, so it must outlive the prompter call that shows the box. Each
    // test keeps it on its own stack.
    whenModalShown([&seen, which](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.parent = box->parentWidget();
        // Mnemonic ampersands are stripped so that captions compare as plain words such as OK.
        for (QAbstractButton* b : box->buttons())
            seen.buttons << b->text().remove('&');
        // Clicking the standard button ends the box's event loop, and the prompter then returns
        // the answer under test.
        box->button(which)->click();
    });
}

TEST(QtPrompter, OkBoxWithoutIconShowsCaptionAndPlainText)
{
    app();
    QWidget owner;
    QtPrompter prompter(&owner);
    SeenBox seen;
    // Armed before message() because message() blocks until the box is clicked.
    pressOnBox(seen, QMessageBox::Ok);
    // The 8-bit byte in the argument must reach the box as the matching accented character, and
    // the markup must pass through unchanged.
    EXPECT_EQ(prompter.message("", "Export Complete.  <b>x</b> Donn\xE9" "es", Buttons::Ok), Answer::Ok);
    EXPECT_EQ(seen.title, "");
    EXPECT_EQ(seen.text, QString::fromUtf8("Export Complete.  <b>x</b> Données"));
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
    EXPECT_EQ(seen.buttons, QStringList{"OK"});
    EXPECT_EQ(seen.parent, &owner);
}

TEST(QtPrompter, YesNoBox)
{
    app();
    QtPrompter prompter;
    for (auto [press, expected] : {std::pair{QMessageBox::Yes, Answer::Yes}, std::pair{QMessageBox::No, Answer::No}}) {
        SeenBox seen;
        pressOnBox(seen, press);
        EXPECT_EQ(prompter.message("Confirm", "Create it?", Buttons::YesNo), expected);
        EXPECT_EQ(seen.title, "Confirm");
        EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
        // Sorted because the order of buttons in a box depends on the platform style.
        seen.buttons.sort();
        EXPECT_EQ(seen.buttons, (QStringList{"No", "Yes"}));
    }
}

TEST(QtPrompter, InputQueryOkAndCancel)
{
    app();
    QtPrompter prompter;
    QString label, initial, title;
    whenModalShown([&](QWidget* w) {
        auto* dlg = qobject_cast<QInputDialog*>(w);
        ASSERT_NE(dlg, nullptr);
        title = dlg->windowTitle();
        label = dlg->labelText();
        initial = dlg->textValue();
        // Replacing the text before accepting shows that the edited value, not the initial one, is
        // written back to the caller as 8-bit bytes.
        dlg->setTextValue(QString::fromUtf8("/tmp/Données"));
        dlg->accept();
    });
    std::string value = "";
    EXPECT_TRUE(prompter.inputQuery("Export Path", "Please enter the directory", value));
    EXPECT_EQ(title, "Export Path");
    EXPECT_EQ(label, "Please enter the directory");
    EXPECT_EQ(initial, "");
    EXPECT_EQ(value, "/tmp/Donn\xE9" "es");

    // Rejecting must make inputQuery return false and leave the caller's string as it was.
    whenModalShown([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    std::string kept = "kept";
    EXPECT_FALSE(prompter.inputQuery("Export Path", "p", kept));
    EXPECT_EQ(kept, "kept");
}

} // namespace
