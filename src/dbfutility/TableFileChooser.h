#pragma once
#include <QString>
#include <optional>

class QWidget;

namespace dbfutility {

// Asks the user for a table file to open. The window's "Open DBF" dialog in use; tests give the answer
// in advance.
class TableFileChooser {
public:
    virtual ~TableFileChooser() = default;
    // The chosen path, or nothing when the user cancels.
    virtual std::optional<QString> choose(QWidget* parent) = 0;
    // The folder of a table that opened, where the next choice starts.
    virtual void remember(const QString& folder) { (void)folder; }
};

// The file-open dialog "Open DBF": FoxPro tables (*.dbf), default extension "dbf", starting in the folder
// of the last table opened (kept in the user's settings for dbfutility) while it exists, else in
// c:\udir20\data where that folder exists and in the user's home folder otherwise.
class FileDialogChooser : public TableFileChooser {
public:
    std::optional<QString> choose(QWidget* parent) override;
    void remember(const QString& folder) override;

    static QString initialFolder();
};

} // namespace dbfutility
