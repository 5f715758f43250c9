#pragma once
#include "DbNavigator.h"

#include <QMainWindow>
#include <exception>
#include <memory>

class QAction;
class QFrame;
class QMimeData;

namespace platform {
class Prompter;
}

namespace dbfutility {

class DbGrid;
class TableDataSet;
class TableFileChooser;
class TableModel;

// The program's one window, "DBF Utility": File menu (Open Table, Close Table, Exit), the table grid in a
// sunken panel, and the record navigator under it. Opening asks for a file with the "Open DBF" dialog and
// shows every field of the table in the grid; a file that cannot be opened as a table gives "This is not a
// valid DBF File." and leaves no table open. Errors while editing are shown in a message box with the
// table layer's text; the table stays open.
//
// The file dialog and the message boxes are passed in (tests answer them); by default the window uses the
// real dialog and QMessageBox.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(TableFileChooser* od1 = nullptr, platform::Prompter* prompter = nullptr,
                    QWidget* parent = nullptr);
    ~TForm1() override;

    static constexpr const char* NotATable = "This is not a valid DBF File.";

    void OpenTable1Click();
    // Opens a table file as Open Table does after the dialog (also for the command line and a dropped
    // file): writable, or read-only with "(read-only)" in the title when it cannot be written; a file that
    // is not a table gives NotATable. Its folder is where the dialog starts next time.
    void openFile(const QString& file);
    void CloseTable1Click();
    void Exit1Click();
    void FormResize();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void navigatorClick(DbNavigator::Button button);
    void gridCurrentChanged(const QModelIndex& current);
    void dataSetRowChanged(int row);
    // Stores the open cell editor and posts the record being edited; false (after showing why) when the
    // record cannot be written, so the caller stays where it is.
    bool postPending();
    void insertRecord();
    void deleteRecord();
    void cancelRecord();
    void showError(const std::exception& e);
    void showError(const QString& text);
    static QString droppedFile(const QMimeData* data);

    std::unique_ptr<TableFileChooser> ownChooser_;
    std::unique_ptr<platform::Prompter> ownPrompter_;
    TableFileChooser* od1_;
    platform::Prompter* prompter_;

    QAction* OpenTable1 = nullptr;
    QAction* CloseTable1 = nullptr;
    QAction* Exit1 = nullptr;
    TableDataSet* Dbf1 = nullptr;
    TableModel* wwDataSource1 = nullptr;
    QFrame* Panel2 = nullptr;
    DbGrid* wwDBGrid1 = nullptr;
    DbNavigator* wwDBNavigator1 = nullptr;

    bool syncing_ = false;
    bool placed_ = false;
};

} // namespace dbfutility
