/*
 * Implements the insurance export. run collects a folder through the prompter, confirms and
 * creates it when it is missing, then calls exportTo. exportTo reads every row of mwins.adt into
 * fixed-width lines and writes them through platform::AtomicFile. The table and the connection go
 * out of scope before the file is opened, so a database failure never touches the target folder.
 * Every exception from creating the folder or exporting becomes the Error box; success shows the
 * written path in a box with an empty caption.
 */
#include "InsuranceExport.h"
#include "InsuranceLine.h"

#include "db/Connection.h"
#include "db/DataSet.h"
#include "platform/AtomicFile.h"
#include "platform/FsPath.h"
#include "platform/Settings.h"

#include <filesystem>
#include <vector>

namespace exportinsurance {

namespace text {
std::string confirmCreate(const std::string& folder)
{
    return "The directory \"" + folder + "\" does not exist.  Would you like that directory created for you?";
}
std::string errorBox(const std::string& errorText)
{
    return "There was an error exporting your insurance table.  The error was:\r\n\r\n" + errorText;
}
std::string complete(const std::string& filePath)
{
    return "Export Complete.  The insurance table has been exported to " + filePath + ".";
}
} // namespace text

namespace {

// An empty path or any file-system error counts as not a folder; passing the error code keeps
// is_directory from throwing.
bool isFolder(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(platform::fsPath(path), ec);
}

// The folder with every missing parent.
void createFolder(const std::string& path)
{
    // An empty name is refused before the file system is touched; a creation error, or a path that
    // is still not a folder afterwards, gives CannotCreate.
    if (path.empty())
        throw ExportError(text::NoFolderName);
    std::error_code ec;
    std::filesystem::create_directories(platform::fsPath(path), ec);
    if (ec || !isFolder(path))
        throw ExportError(text::CannotCreate);
}

Carrier currentCarrier(const db::Table& t)
{
    Carrier c;
    // Each value is the string form of the named column in the table's current record.
    c.code = t.fieldByName("Code").asString();
    c.name = t.fieldByName("Name").asString();
    c.street1 = t.fieldByName("Street 1").asString();
    c.street2 = t.fieldByName("Street 2").asString();
    c.city = t.fieldByName("City").asString();
    c.state = t.fieldByName("State").asString();
    c.zip = t.fieldByName("Zip Code").asString();
    c.phone = t.fieldByName("Phone").asString();
    c.extension = t.fieldByName("Extension").asString();
    c.fax = t.fieldByName("Fax").asString();
    return c;
}

} // namespace

InsuranceExport::InsuranceExport(std::string programPath, platform::Prompter& prompter,
                                 std::shared_ptr<db::Engine> engine)
    : programPath_(std::move(programPath)), prompter_(prompter), engine_(std::move(engine))
{
}

std::string InsuranceExport::exportTo(const std::string& folder)
{
    // Settings are read afresh on every export, from the settings that belong to programPath_.
    const platform::Settings settings = platform::Settings::forProgram(programPath_);
    std::vector<std::string> lines;
    {
        db::Connection insConn(engine_);
        insConn.setConnectPath(platform::joinPath(settings.read(platform::Settings::DataPath), "mwddf.add"));
        insConn.setUserName(settings.practiceUser());
        insConn.setPassword(settings.practicePassword());
        insConn.connect();
        db::Table insTab(insConn);
        insTab.setTableName("mwins.adt");
        insTab.open();
        // Driven by the count the open table reports, not by an end-of-table test.
        const std::size_t count = insTab.recordCount();
        lines.reserve(count);
        // Each pass reads the current record, then advances; an empty table gives no lines.
        for (std::size_t i = 0; i < count; ++i) {
            lines.push_back(formatLine(currentCarrier(insTab)));
            insTab.next();
        }
        // insTab closes, then insConn disconnects, here and after any failure above.
    }

    // Each line ends in CR LF; commit is the last step, so an exception from any write skips it.
    const std::string path = platform::joinPath(folder, FileName);
    platform::AtomicFile file(path);
    for (const std::string& line : lines)
        file.write(line + "\r\n");
    file.commit();
    return path;
}

void InsuranceExport::run()
{
    // The input box starts empty each time; cancelling it ends the command with no message.
    std::string folder; // empty every time
    if (!prompter_.inputQuery(text::InputCaption, text::InputPrompt, folder))
        return;
    bool create = false;
    // Declining to create a missing folder ends the command with no message.
    if (!isFolder(folder)) {
        if (prompter_.message(text::ConfirmCaption, text::confirmCreate(folder), platform::Buttons::YesNo) !=
            platform::Answer::Yes)
            return;
        create = true;
    }

    std::string path;
    try {
        if (create)
            createFolder(folder);
        path = exportTo(folder);
    } catch (const std::exception& e) {
        prompter_.message(text::ErrorCaption, text::errorBox(e.what()), platform::Buttons::Ok);
        return;
    }
    prompter_.message("", text::complete(path), platform::Buttons::Ok);
}

} // namespace exportinsurance
