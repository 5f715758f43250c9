/*
 * Turns engine settings into an Engine: the native reader, or a client engine built on a library
 * loaded at run time. chooseEngine() parses the engine name, checks where the library may come
 * from, then takes it from a process-wide cache that keeps, per file name, either its engine or
 * the message of its failed load, so each name is tried once. SettingsEngine rereads the settings
 * at every connect and file check and delegates to whatever chooseEngine() picks then.
 * clientLibraryReport() loads a library outside that cache.
 */
#include "EngineChoice.h"
#include "DbError.h"
#include "client/AceLibrary.h"
#include "client/ClientEngine.h"
#include "client/SharedLibrary.h"
#include "platform/FsPath.h"
#include <filesystem>
#include <map>
#include <mutex>

namespace db {

namespace {

std::string upperAscii(std::string s)
{
    // ASCII letters only; other bytes stay as they are.
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return s;
}

// Loaded client engines by library file name; a library that failed to load keeps its message.
struct LoadedLibraries {
    struct Entry {
        std::shared_ptr<Engine> engine;
        std::string failure;
    };
    std::mutex mutex;
    std::map<std::string, Entry> byName;

    // The lookup and first load both run under the mutex, so concurrent first requests for one
    // name load it once; the returned reference stays valid because map nodes do not move and no
    // entry is removed.
    const Entry& get(const std::string& fileName)
    {
        std::lock_guard lock(mutex);
        auto it = byName.find(fileName);
        if (it == byName.end()) {
            Entry e;
            try {
                e.engine = std::make_shared<ClientEngine>(std::make_shared<const AceLibrary>(fileName));
            } catch (const DbError& error) {
                // The failure is stored too, so later requests for this name get the same message
                // without a new load attempt.
                e.failure = error.what();
            }
            it = byName.emplace(fileName, std::move(e)).first;
        }
        return it->second;
    }
};

LoadedLibraries& loadedLibraries()
{
    // Function-local static, constructed on first use.
    static LoadedLibraries libraries;
    return libraries;
}

class SettingsEngine : public Engine {
public:
    explicit SettingsEngine(std::function<EngineSettings()> read) : read_(std::move(read)) {}
    std::unique_ptr<Session> connect(const ConnectParams& params) override
    {
        // Settings are read anew for each connect, so a changed engine setting applies to the next
        // connection.
        return chooseEngine(read_())->connect(params);
    }
    bool fileExists(const std::string& path) override { return chooseEngine(read_())->fileExists(path); }

private:
    std::function<EngineSettings()> read_;
};

} // namespace

const char* defaultClientLibrary()
{
#if defined(_WIN64)
    return "ace64.dll";
#elif defined(_WIN32)
    return "ace32.dll";
#else
    return "libace64.so";
#endif
}

void checkLibraryPlace(const std::string& clientLibrary, bool libraryFromProgramFolderOnly)
{
    // A name without slash, backslash or colon passes without a check and is left to the library
    // loader's search.
    if (!libraryFromProgramFolderOnly || clientLibrary.find_first_of("\\/:") == std::string::npos)
        return;
    const std::string folder = SharedLibrary::programFolder();
    namespace fs = std::filesystem;
    // Brings both paths to one comparable form: lexically normalised, forward slashes, lower case
    // on Windows, and no trailing slash except for a root.
    auto normal = [](fs::path p) {
        std::string text = p.lexically_normal().generic_string();
#ifdef _WIN32
        for (char& c : text) // the system's file names ignore letter case
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
#endif
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
        return text;
    };
    // With no known program folder nothing can be shown to lie inside it, so any path is refused.
    if (!folder.empty()) {
        fs::path library = platform::fsPath(clientLibrary);
        // A relative path is taken relative to the program's folder, not the current directory.
        if (!library.has_root_name() && !library.has_root_directory())
            library = platform::fsPath(folder) / library;
        const std::string inFolder = normal(platform::fsPath(folder)) + "/";
        const std::string path = normal(library);
        // With folder "/opt/app", "lib/libace64.so" becomes "/opt/app/lib/libace64.so", which
        // starts with "/opt/app/" and passes; "../libace64.so" normalises to "/opt/libace64.so"
        // and is refused.
        if (path.size() > inFolder.size() && path.compare(0, inFolder.size(), inFolder) == 0)
            return;
    }
    throw DbError("ClientLibrary \"" + clientLibrary +
                  "\" is not used: every user of this computer may change this installation's settings, so the "
                  "client library is loaded only from the program's folder (put it there, or name it without a "
                  "folder)");
}

std::optional<EngineKind> engineKindOf(const std::string& databaseEngine)
{
    const std::string kind = upperAscii(databaseEngine);
    if (kind == "NATIVE")
        return EngineKind::Native;
    if (kind == "CLIENT")
        return EngineKind::Client;
    if (kind == "AUTO" || kind.empty())
        return EngineKind::Auto;
    return std::nullopt;
}

std::shared_ptr<Engine> chooseEngine(const EngineSettings& settings)
{
    const std::optional<EngineKind> kind = engineKindOf(settings.databaseEngine);
    if (!kind)
        throw DbError("Unknown database engine \"" + settings.databaseEngine +
                      "\" (DatabaseEngine is Native, Client or Auto)");
    if (*kind == EngineKind::Native)
        return defaultEngine();
    // An empty setting means the platform's usual library name.
    const std::string library = settings.clientLibrary.empty() ? defaultClientLibrary() : settings.clientLibrary;
    // Checked before the cache, so a refused path is never loaded; the throw happens in Auto as
    // well, with no fallback to native.
    checkLibraryPlace(library, settings.libraryFromProgramFolderOnly);
    const auto& loaded = loadedLibraries().get(library);
    if (loaded.engine)
        return loaded.engine;
    // Client requires the library; Auto falls back to the native reader without reporting the load
    // failure.
    if (*kind == EngineKind::Client)
        throw DbError(loaded.failure);
    return defaultEngine();
}

std::string clientLibraryReport(const std::string& clientLibrary, bool libraryFromProgramFolderOnly)
{
    checkLibraryPlace(clientLibrary, libraryFromProgramFolderOnly);
    // A fresh load, not the cached one; the library is released when this function returns.
    const AceLibrary library(clientLibrary.empty() ? defaultClientLibrary() : clientLibrary);
    const std::string version = library.versionText();
    return library.fileName() + " answered, " + (version.empty() ? "it reports no version" : "version " + version);
}

std::shared_ptr<Engine> engineFromSettings(std::function<EngineSettings()> readSettings)
{
    return std::make_shared<SettingsEngine>(std::move(readSettings));
}

} // namespace db
