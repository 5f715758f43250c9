// ins_export PROGRAM FOLDER: the tray menu's "Ins Export" after its dialogs, for the end-to-end tests under Wine.
// Reads the practice that the settings file beside PROGRAM names, through the engine those settings name (the
// program's own choice, so the client library is looked for beside this tool as it is beside the program), and
// writes FOLDER\Insurance.dat. Prints the file's path; exit status 1 with the error's text on failure.
#include "app/ProgramEngine.h"
#include "export/InsuranceExport.h"
#include "platform/LibrarySearch.h"
#include "platform/ScriptedPrompter.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: ins_export PROGRAM FOLDER\n";
        return 2;
    }
    platform::restrictLibrarySearch();
    try {
        platform::ScriptedPrompter prompter;
        exportinsurance::InsuranceExport exporter(argv[1], prompter, app::programEngine(argv[1]));
        std::cout << exporter.exportTo(argv[2]) << '\n';
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "ins_export: " << e.what() << '\n';
        return 1;
    }
}
