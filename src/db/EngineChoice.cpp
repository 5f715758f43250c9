#include "EngineChoice.h"
#include "DbError.h"
#include "client/AceLibrary.h"
#include "client/ClientEngine.h"
#include <map>
#include <mutex>

namespace db {

namespace {

std::string upperAscii(std::string s)
{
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

    const Entry& get(const std::string& fileName)
    {
        std::lock_guard lock(mutex);
        auto it = byName.find(fileName);
        if (it == byName.end()) {
            Entry e;
            try {
                e.engine = std::make_shared<ClientEngine>(std::make_shared<const AceLibrary>(fileName));
            } catch (const DbError& error) {
                e.failure = error.what();
            }
            it = byName.emplace(fileName, std::move(e)).first;
        }
        return it->second;
    }
};

LoadedLibraries& loadedLibraries()
{
    static LoadedLibraries libraries;
    return libraries;
}

class SettingsEngine : public Engine {
public:
    explicit SettingsEngine(std::function<EngineSettings()> read) : read_(std::move(read)) {}
    std::unique_ptr<Session> connect(const ConnectParams& params) override
    {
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

std::shared_ptr<Engine> chooseEngine(const EngineSettings& settings)
{
    const std::string kind = upperAscii(settings.databaseEngine);
    if (kind == "NATIVE")
        return defaultEngine();
    if (kind != "CLIENT" && kind != "AUTO" && !kind.empty())
        throw DbError("Unknown database engine \"" + settings.databaseEngine +
                      "\" (DatabaseEngine is Native, Client or Auto)");
    const std::string library = settings.clientLibrary.empty() ? defaultClientLibrary() : settings.clientLibrary;
    const auto& loaded = loadedLibraries().get(library);
    if (loaded.engine)
        return loaded.engine;
    if (kind == "CLIENT")
        throw DbError(loaded.failure);
    return defaultEngine();
}

std::string clientLibraryReport(const std::string& clientLibrary)
{
    const AceLibrary library(clientLibrary.empty() ? defaultClientLibrary() : clientLibrary);
    const std::string version = library.versionText();
    return library.fileName() + " answered, " + (version.empty() ? "it reports no version" : "version " + version);
}

std::shared_ptr<Engine> engineFromSettings(std::function<EngineSettings()> readSettings)
{
    return std::make_shared<SettingsEngine>(std::move(readSettings));
}

} // namespace db
