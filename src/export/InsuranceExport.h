#pragma once
#include "db/Engine.h"
#include "platform/Prompter.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace exportinsurance {

// A failure of the export's own steps (the folder cannot be created).
class ExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The texts the command shows.
namespace text {
inline constexpr const char* InputCaption = "Export Path";
inline constexpr const char* InputPrompt = "Please enter the directory to export the insurance table";
inline constexpr const char* ConfirmCaption = "Confirm";
std::string confirmCreate(const std::string& folder); // The directory "<folder>" does not exist.  Would you ...
inline constexpr const char* CannotCreate = "The directory could not be created!";
inline constexpr const char* NoFolderName = "Unable to create directory";
inline constexpr const char* ErrorCaption = "Error";
std::string errorBox(const std::string& errorText);  // There was an error ...  The error was:\r\n\r\n<text>
std::string complete(const std::string& filePath);   // Export Complete.  The insurance table has been ...
} // namespace text

inline constexpr const char* FileName = "Insurance.dat";

// The "Ins Export" command of the tray menu: asks for a folder, offers to create it when missing, reads the
// configured practice's carrier table mwins.adt (DataPath and the practice login from the settings file
// beside the program) and writes Insurance.dat there, one fixed-width line per carrier. Every failure from
// creating the folder to closing the table ends in the "Error" box; the connection and table are closed in
// every case. The file is written under a temporary name in the same folder and renamed over Insurance.dat
// only when every line is on disk: a failed export leaves any earlier Insurance.dat as it was and no
// partial file behind.
class InsuranceExport {
public:
    InsuranceExport(std::string programPath, platform::Prompter& prompter,
                    std::shared_ptr<db::Engine> engine = db::defaultEngine());

    void run();

    // The steps after the dialogs, for callers that have the folder already: connect, read every carrier,
    // write the file. Returns the file's path; throws on any failure, leaving the folder as it was.
    std::string exportTo(const std::string& folder);

private:
    std::string programPath_;
    platform::Prompter& prompter_;
    std::shared_ptr<db::Engine> engine_;
};

} // namespace exportinsurance
