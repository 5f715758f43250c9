#pragma once
#include "platform/Prompter.h"

class QWidget;

namespace platform {

// The screen's message boxes and input dialog, owned by a parent window: a QMessageBox without an icon
// (caption, plain text, OK or Yes/No) and a one-line QInputDialog. Texts are converted with toDisplay /
// fromDisplay. Runs on the user-interface thread; each box runs its own event loop while it is open.
class QtPrompter : public Prompter {
public:
    explicit QtPrompter(QWidget* parent = nullptr) : parent_(parent) {}
    Answer message(const std::string& caption, const std::string& text, Buttons buttons) override;
    bool inputQuery(const std::string& caption, const std::string& prompt, std::string& value) override;

    QWidget* parent() const { return parent_; }

private:
    QWidget* parent_;
};

} // namespace platform
