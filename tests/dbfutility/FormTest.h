#pragma once
#include "dbfutility/DbGrid.h"
#include "dbfutility/DbNavigator.h"
#include "dbfutility/TableFileChooser.h"
#include "dbfutility/Unit1.h"
#include "platform/ScriptedPrompter.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>
#include <memory>

class QAbstractItemModel;
class QFrame;

namespace dbfutility::test {

// The "Open DBF" dialog answered from a script: a path, or an empty text for Cancel.
class ScriptedChooser : public TableFileChooser {
public:
    std::optional<QString> choose(QWidget*) override
    {
        ++asked;
        if (answers.empty())
            return std::nullopt;
        const QString a = answers.front();
        answers.pop_front();
        if (a.isEmpty())
            return std::nullopt;
        return a;
    }
    void remember(const QString& folder) override { remembered = folder; }
    std::deque<QString> answers;
    int asked = 0;
    QString remembered;
};

// The sample tables (read-only; tests work on copies).
QString fixtureDir();
bool haveFixtures();
// Copies a sample table and its memo file into dir; returns the copy's path.
QString copyTable(const QString& fixture, const QString& dir);

// The table as python3-dbfread reads it (see dbfread_dump.py): {"fields", "records", "deleted"}.
bool haveDbfread();
QJsonObject dbfread(const QString& path, const char* encoding = "cp1252");

QByteArray readFile(const QString& path);

// Types text into a widget key by key (characters beyond ASCII as text events).
void typeText(QWidget* widget, const QString& text);

// A shown window with a scripted file dialog and scripted message boxes, driven with mouse and keys.
class FormTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString tempPath(const QString& name) const { return tmp_->filePath(name); }
    QString copy(const QString& fixture) { return copyTable(fixture, tmp_->path()); }

    void openTable(const QString& path);
    void chooseMenu(const char* actionName);
    QAction* action(const char* name) const;
    DbGrid* grid() const;
    DbNavigator* navigator() const;
    QFrame* panel() const;
    QAbstractItemModel* model() const;

    void click(DbNavigator::Button b);
    void clickCell(int row, int column);
    // Selects the cell, opens its editor with F2, replaces the text with text (keys typed one by one) and
    // ends with the given key (Return stores the value and moves on; Tab in a memo does the same;
    // Key_unknown leaves the editor open).
    void typeIntoCell(int row, int column, const QString& text, Qt::Key end = Qt::Key_Return);
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier);
    int column(const QString& name) const;
    QString cell(int row, int column) const;
    int currentRow() const;

    // Boxes shown so far with the given text.
    int shown(const std::string& text) const;

    std::unique_ptr<QTemporaryDir> tmp_;
    ScriptedChooser* chooser_ = nullptr;
    std::unique_ptr<ScriptedChooser> ownedChooser_;
    platform::ScriptedPrompter prompter_;
    std::unique_ptr<TForm1> form_;
};

} // namespace dbfutility::test
