#pragma once
#include <QPointer>
#include <QStyledItemDelegate>

namespace dbfutility {

// The cell editors of the table grid, chosen by what the field holds: a date-time editor for date and
// date-time fields, a multi-line editor for memos, a line editor limited to the field's width for text and
// numbers. Logical fields are check boxes in the cell and need no editor. An editor the user did not change
// writes nothing back, so a cell that was only looked at keeps its bytes.
class CellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

    // The editor open in the grid, if any.
    QWidget* openEditor() const { return editor_; }

signals:
    // The user changed the text or value of an open editor for the first time.
    void editorModified();

private:
    mutable QPointer<QWidget> editor_;
};

} // namespace dbfutility
