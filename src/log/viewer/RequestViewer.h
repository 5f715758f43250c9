#pragma once
#include <QDialog>

class QPlainTextEdit;

namespace logviewer {

// "Request Viewer": a modal, read-only window with the whole text of one logged request, each segment on
// its own line. The text is shown as plain text, never interpreted.
class RequestViewer : public QDialog {
    Q_OBJECT
public:
    explicit RequestViewer(const QString& text, QWidget* parent = nullptr);
    QString text() const;

private:
    QPlainTextEdit* edit_;
};

} // namespace logviewer
