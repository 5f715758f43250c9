// dovex-demodata: writes an invented Medisoft installation for demonstrations, benchmarks and tests.
#include "DemoData.h"
#include "platform/FsPath.h"
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// Prints the synopsis to standard error and returns 2, so a bad command line exits with 2, apart
// from the 1 that main returns when generation fails.
int usage()
{
    std::cerr << "usage: dovex-demodata --root DIR [--patients N] [--cases N] [--carriers N] [--providers N]\n"
                 "                      [--practices N] [--seed S] [--medisoft-version V] [--data-version V]\n"
                 "                      [--version-file FILE] [--no-indexes]\n";
    return 2;
}

// Accepts only a whole decimal count from 0 to 10,000,000 and throws otherwise, which main turns
// into exit status 1. For example, "12x" leaves end on 'x' and is rejected, and an empty text is
// rejected before strtol's 0 could pass. An out-of-range text makes strtol return LONG_MAX or
// LONG_MIN, which the bounds reject.
int number(const std::string& option, const std::string& text)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || v < 0 || v > 10000000)
        throw std::runtime_error(option + ": \"" + text + "\" is not a count");
    return static_cast<int>(v);
}

} // namespace

int main(int argc, char** argv)
{
    demodata::Options o;
    std::string versionFile;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            // This is the one option without a value, so it is handled before the check that a
            // value follows.
            if (arg == "--no-indexes") {
                o.indexes = false;
                continue;
            }
            // A value-taking option given last, with nothing after it, ends in the usage message.
            if (i + 1 >= argc)
                return usage();
            const std::string value = argv[++i];
            if (arg == "--root") o.root = platform::fsPath(value);
            else if (arg == "--patients") o.patients = number(arg, value);
            else if (arg == "--cases") o.cases = number(arg, value);
            else if (arg == "--carriers") o.carriers = number(arg, value);
            else if (arg == "--providers") o.providers = number(arg, value);
            else if (arg == "--practices") o.practices = number(arg, value);
            else if (arg == "--seed") o.seed = static_cast<std::uint32_t>(number(arg, value));
            else if (arg == "--medisoft-version") o.medisoftVersion = value;
            else if (arg == "--data-version") o.dataVersion = value;
            else if (arg == "--version-file") versionFile = value;
            else return usage();
        }
        // The root is checked only after the loop, so options may come in any order.
        if (o.root.empty())
            return usage();
        const demodata::Installation inst = demodata::generate(o);
        // The version file is written only after generate has succeeded. Binary mode keeps the
        // CRLF endings exactly as written, and trunc replaces an earlier file.
        if (!versionFile.empty()) {
            // The accepted versions, one per line, as the bridge's Version.txt lists them.
            std::ofstream out(versionFile, std::ios::binary | std::ios::trunc);
            out << o.medisoftVersion << "\r\n" << o.dataVersion << "\r\n";
            if (!out)
                throw std::runtime_error(versionFile + ": cannot be written");
        }
        std::cout << "Root data path: " << platform::pathText(inst.root) << "\n"
                  << "Medisoft version: " << o.medisoftVersion << "\n"
                  << "Data version: " << o.dataVersion << "\n";
        for (const auto& p : inst.practices)
            std::cout << "Practice: " << platform::pathText(p.folder) << " (" << p.name << ")\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "dovex-demodata: " << e.what() << "\n";
        return 1;
    }
}
