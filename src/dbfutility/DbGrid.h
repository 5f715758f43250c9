#pragma once
#include <QTableView>

namespace dbfutility {

class CellDelegate;

// The table grid: cells edited in place with the editors of CellDelegate. Enter moves to the next cell
// (after storing what was typed), Insert adds a record, Ctrl+Delete deletes the current one, Escape
// outside an editor cancels the changes of the current record. Titles are left-aligned on one line and
// do not react to clicks.
class DbGrid : public QTableView {
    Q_OBJECT
public:
    explicit DbGrid(QWidget* parent = nullptr);

    // Stores what the open cell editor holds and closes it (before a post or a move).
    void finishEditing();
    // Closes the open cell editor without storing what it holds.
    void discardEditing();

signals:
    void insertRequested();
    void deleteRequested();
    void cancelRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    void moveToNextCell();

    CellDelegate* delegate_;
};

} // namespace dbfutility
