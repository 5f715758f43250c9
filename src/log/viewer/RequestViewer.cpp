/*
 * Builds a modal, maximisable dialog that shows one text read-only in a plain-text editor. The
 * editor wraps lines at the widget's width, and a Close button rejects the dialog. text() reads
 * back what the editor holds.
 */
#include "RequestViewer.h"

#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace logviewer {

RequestViewer::RequestViewer(const QString& text, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("RequestViewer"));
    setWindowTitle(QStringLiteral("Request Viewer"));
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
    setModal(true);
    resize(640, 420);

    edit_ = new QPlainTextEdit(this);
    edit_->setObjectName(QStringLiteral("txtViewReq"));
    edit_->setReadOnly(true);
    edit_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    edit_->setPlainText(text);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close role emits rejected, so closing makes exec() return QDialog::Rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(edit_);
    layout->addWidget(buttons);
}

QString RequestViewer::text() const
{
    return edit_->toPlainText();
}

} // namespace logviewer
