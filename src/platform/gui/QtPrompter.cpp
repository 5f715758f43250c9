/*
 * Implements the prompter with modal Qt dialogs parented to parent_. Every caption, text and value
 * goes in through toDisplay and comes back through fromDisplay, and exec() blocks until the user
 * closes the box.
 */
#include "QtPrompter.h"
#include "DisplayText.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace platform {

Answer QtPrompter::message(const std::string& caption, const std::string& text, Buttons buttons)
{
    QMessageBox box(parent_);
    box.setObjectName("dovexMessageBox");
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(toDisplay(caption));
    // Plain text, so a '<' in a message is never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(toDisplay(text));
    if (buttons == Buttons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    const int result = box.exec();
    // Escape is mapped to No, so any result but Yes counts as No; a box with only OK always
    // answers Ok.
    if (buttons == Buttons::YesNo)
        return result == QMessageBox::Yes ? Answer::Yes : Answer::No;
    return Answer::Ok;
}

bool QtPrompter::inputQuery(const std::string& caption, const std::string& prompt, std::string& value)
{
    QInputDialog dialog(parent_);
    dialog.setObjectName("dovexInputDialog");
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Normal);
    dialog.setWindowTitle(toDisplay(caption));
    dialog.setLabelText(toDisplay(prompt));
    dialog.setTextValue(toDisplay(value));
    // On cancel, value keeps what the caller passed in.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    value = fromDisplay(dialog.textValue());
    return true;
}

} // namespace platform
