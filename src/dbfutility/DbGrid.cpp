/*
 * A QTableView that edits one cell at a time through a CellDelegate. It starts editing on a double
 * click, the edit key, any typed key or a click on the selected cell, and turns a few keys pressed
 * outside an editor into signals for its owner. Closing an editor with Enter stores the value and
 * moves to the next cell without submitting the model. finishEditing and discardEditing close the
 * delegate's open editor with or without storing its value.
 */
#include "DbGrid.h"
#include "CellDelegate.h"

#include <QHeaderView>
#include <QKeyEvent>

namespace dbfutility {

DbGrid::DbGrid(QWidget* parent) : QTableView(parent), delegate_(new CellDelegate(this))
{
    setItemDelegate(delegate_);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWordWrap(false);
    setTabKeyNavigation(true);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setTextElideMode(Qt::ElideRight);
    verticalHeader()->setSectionsClickable(false);
    // Rows are one line of text plus 6 pixels and cannot be resized.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('M')) + 8);
}

void DbGrid::finishEditing()
{
    if (QWidget* editor = delegate_->openEditor()) {
        // commitData makes the delegate store the value before the editor closes.
        commitData(editor);
        QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

void DbGrid::discardEditing()
{
    if (QWidget* editor = delegate_->openEditor())
        QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void DbGrid::keyPressEvent(QKeyEvent* event)
{
    // Dropping the keypad flag lets the numeric keypad's Insert, Delete and Enter keys match too.
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    // While an editor is open, every key goes to the view and the editor unchanged.
    if (state() != QAbstractItemView::EditingState) {
        switch (event->key()) {
        case Qt::Key_Insert:
            if (mods == Qt::NoModifier) {
                emit insertRequested();
                return;
            }
            break;
        case Qt::Key_Delete:
            if (mods == Qt::ControlModifier) {
                emit deleteRequested();
                return;
            }
            break;
        case Qt::Key_Escape:
            if (mods == Qt::NoModifier) {
                emit cancelRequested();
                return;
            }
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (mods == Qt::NoModifier) {
                moveToNextCell();
                return;
            }
            break;
        default:
            break;
        }
    }
    QTableView::keyPressEvent(event);
}

void DbGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Enter in a cell editor stores the value and moves on, like Enter outside one; the record itself
    // is written when the user leaves it.
    if (hint == QAbstractItemDelegate::SubmitModelCache) {
        // NoHint keeps the view from submitting the model, which it would do for SubmitModelCache.
        QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
        moveToNextCell();
        return;
    }
    QTableView::closeEditor(editor, hint);
}

void DbGrid::moveToNextCell()
{
    const QModelIndex current = currentIndex();
    if (!model() || !current.isValid())
        return;
    int row = current.row();
    int column = current.column() + 1;
    // Past the last column the move wraps to the first column of the next row: with 5 columns, (2,
    // 4) goes to (3, 0); the last cell of the last row stays put.
    if (column >= model()->columnCount()) {
        if (row + 1 >= model()->rowCount())
            return;
        ++row;
        column = 0;
    }
    setCurrentIndex(model()->index(row, column));
}

} // namespace dbfutility
