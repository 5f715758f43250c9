/*
 * Provides the grid's cell editors and moves values between them and the model, choosing the
 * editor from the field kind the model reports under TableModel::FieldKindRole. Each editor
 * carries a dynamic "dbfModified" property. It is absent until setEditorData first loads the
 * model's value, false after a load or a store, and true from the user's first change, which emits
 * editorModified once. setModelData writes only values the editor reports as changed. The delegate
 * remembers the last editor it made so the grid can commit or close it, and forgets it when that
 * editor is destroyed.
 */
#include "CellDelegate.h"
#include "TableModel.h"
#include "dbf/Field.h"

#include <QDateTimeEdit>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace dbfutility {

namespace {

constexpr auto ModifiedProperty = "dbfModified";

// A date-time editor that can also be emptied: Delete or Backspace with the whole text selected clears it
// (an empty date is stored as blanks). An empty date starts at today, so typing or stepping begins there.
class DateTimeEditor : public QDateTimeEdit {
public:
    explicit DateTimeEditor(QWidget* parent) : QDateTimeEdit(parent)
    {
        // Qt shows the special value text at the minimum, so 0100-01-01 00:00 is the empty date
        // and shows as a blank.
        setMinimumDateTime(emptyValue());
        setSpecialValueText(QStringLiteral(" "));
        setCalendarPopup(true);
    }

    static QDateTime emptyValue() { return QDateTime(QDate(100, 1, 1), QTime(0, 0)); }

    bool isEmpty() const { return dateTime() == emptyValue(); }

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        // Delete or Backspace with no modifier empties the editor when it is already empty or all
        // of its text is selected; otherwise the key edits normally.
        if ((e->key() == Qt::Key_Delete || e->key() == Qt::Key_Backspace) && e->modifiers() == Qt::NoModifier &&
            (isEmpty() || lineEdit()->selectedText() == lineEdit()->text())) {
            setDateTime(emptyValue());
            e->accept();
            return;
        }
        if (isEmpty() && !e->text().isEmpty() && e->text().at(0).isDigit())
            setDateTime(QDateTime(QDate::currentDate(), QTime(0, 0)));
        // A full section moves on by itself; the separator typed after it is then already passed, so
        // "2024-02-29" typed in full lands as typed.
        if (e->text().size() == 1 && !e->text().at(0).isLetterOrNumber()) {
            const QLineEdit* line = lineEdit();
            // With a selection the check looks before its first character, otherwise before the
            // cursor.
            const int start = line->hasSelectedText() ? line->selectionStart() : line->cursorPosition();
            if (start > 0 && line->text().at(start - 1) == e->text().at(0)) {
                e->accept();
                return;
            }
        }
        QDateTimeEdit::keyPressEvent(e);
    }
};

dbf::FieldKind kindOf(const QModelIndex& index)
{
    return static_cast<dbf::FieldKind>(index.data(TableModel::FieldKindRole).toInt());
}

} // namespace

QWidget* CellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    QWidget* editor = nullptr;
    switch (kindOf(index)) {
    case dbf::FieldKind::Date:
    case dbf::FieldKind::DateTime: {
        auto* e = new DateTimeEditor(parent);
        e->setDisplayFormat(kindOf(index) == dbf::FieldKind::Date ? QStringLiteral("yyyy-MM-dd")
                                                                  : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        editor = e;
        break;
    }
    case dbf::FieldKind::Memo: {
        auto* e = new QPlainTextEdit(parent);
        e->setTabChangesFocus(true);
        e->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        editor = e;
        break;
    }
    default: {
        auto* e = new QLineEdit(parent);
        e->setFrame(false);
        // A positive field length caps what can be typed; zero or less leaves the line unlimited.
        const int length = index.data(TableModel::FieldLengthRole).toInt();
        if (length > 0)
            e->setMaxLength(length);
        e->setAlignment(Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt()));
        editor = e;
        break;
    }
    }
    editor->setAutoFillBackground(true);
    // Reported once the editor holds the model's value (setEditorData sets the property), so only
    // the user's own changes count.
    auto* self = const_cast<CellDelegate*>(this);
    // The property is invalid while setEditorData loads the value, so signals caused by loading
    // are ignored; after a store resets it to false, the next user change reports again.
    auto modified = [self, editor] {
        if (editor->property(ModifiedProperty).isValid() && !editor->property(ModifiedProperty).toBool()) {
            editor->setProperty(ModifiedProperty, true);
            emit self->editorModified();
        }
    };
    // textEdited fires only for the user's typing, while textChanged and dateTimeChanged also fire
    // for values set in code, which the property check screens out.
    if (auto* e = qobject_cast<QLineEdit*>(editor))
        connect(e, &QLineEdit::textEdited, self, modified);
    else if (auto* e = qobject_cast<QPlainTextEdit*>(editor))
        connect(e, &QPlainTextEdit::textChanged, self, modified);
    else if (auto* e = qobject_cast<QDateTimeEdit*>(editor))
        connect(e, &QDateTimeEdit::dateTimeChanged, self, modified);
    // Only one editor is remembered; the QPointer becomes null if the widget is deleted.
    editor_ = editor;
    return editor;
}

void CellDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    // The model's value is put in once, when the editor opens; later model changes of the same cell
    // do not overwrite what the user is typing.
    if (editor->property(ModifiedProperty).isValid())
        return;
    const QVariant value = index.data(Qt::EditRole);
    if (auto* e = dynamic_cast<DateTimeEditor*>(editor)) {
        const QDateTime dt = value.toDateTime();
        // An invalid model date-time, which an empty date gives, shows as the empty value.
        e->setDateTime(dt.isValid() ? dt : DateTimeEditor::emptyValue());
        // The year section starts selected so typing replaces the year.
        e->setSelectedSection(QDateTimeEdit::YearSection);
    } else if (auto* e = qobject_cast<QPlainTextEdit*>(editor)) {
        e->setPlainText(value.toString());
        e->document()->setModified(false);
    } else if (auto* e = qobject_cast<QLineEdit*>(editor)) {
        e->setText(value.toString());
        e->setModified(false);
        // Selecting everything makes the first keystroke replace the old value.
        e->selectAll();
    }
    editor->setProperty(ModifiedProperty, false);
}

void CellDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    if (auto* e = dynamic_cast<DateTimeEditor*>(editor)) {
        // Only a change by the user is stored; an emptied editor hands the model an invalid
        // QDateTime.
        if (e->property(ModifiedProperty).toBool())
            model->setData(index, e->isEmpty() ? QDateTime() : e->dateTime(), Qt::EditRole);
    } else if (auto* e = qobject_cast<QPlainTextEdit*>(editor)) {
        if (e->document()->isModified())
            model->setData(index, e->toPlainText(), Qt::EditRole);
        // The flags are cleared after each store, so committing the same editor again writes
        // nothing new.
        e->document()->setModified(false);
    } else if (auto* e = qobject_cast<QLineEdit*>(editor)) {
        if (e->isModified())
            model->setData(index, e->text(), Qt::EditRole);
        e->setModified(false);
    }
    editor->setProperty(ModifiedProperty, false);
}

void CellDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const
{
    if (!qobject_cast<QPlainTextEdit*>(editor)) {
        QStyledItemDelegate::updateEditorGeometry(editor, option, index);
        return;
    }
    // A memo needs room: the editor drops down from its cell, kept inside the grid.
    QRect r = option.rect;
    // Memo editors get at least 360 by 180 pixels.
    r.setWidth(std::max(r.width(), 360));
    r.setHeight(std::max(r.height(), 180));
    if (const QWidget* area = editor->parentWidget()) {
        const QRect bounds = area->rect();
        // Overflow is pushed back inside the parent: a 360-wide editor starting at x 500 in a
        // 700-wide area moves to x 340.
        if (r.right() > bounds.right())
            r.moveRight(std::max(bounds.right(), r.width() - 1));
        if (r.bottom() > bounds.bottom())
            r.moveBottom(std::max(bounds.bottom(), r.height() - 1));
        // If the editor is wider or taller than the area, the left or top edge is held at 0
        // instead.
        r.moveLeft(std::max(r.left(), 0));
        r.moveTop(std::max(r.top(), 0));
    }
    editor->setGeometry(r);
}

void CellDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const
{
    // The destruction of some other editor leaves the remembered one alone.
    if (editor_ == editor)
        editor_ = nullptr;
    QStyledItemDelegate::destroyEditor(editor, index);
}

} // namespace dbfutility
