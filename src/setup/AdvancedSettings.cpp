/*
 * Reads, checks and writes the Advanced dialog's settings, and turns them into a database engine
 * and a practice's data path. read and store map each AdvancedSettings field to one settings key,
 * with the key password going through the secret store. validate runs the loaders and parsers used
 * at run time and stops at the first field that throws, in the order of AdvancedField.
 * practiceDataPathFor, engineOf and practiceNameAt together let a caller reach a practice with
 * values not yet stored.
 */
#include "AdvancedSettings.h"
#include "db/Connection.h"
#include "db/DataSet.h"
#include "db/DbError.h"
#include "db/EngineChoice.h"
#include "platform/Secrets.h"
#include "transport/HL7Listen.h"
#include "transport/HostFilter.h"
#include "transport/TlsSettings.h"
#include <map>
#include <string_view>

namespace setup {

namespace {

// Both slash forms count, so Windows paths and URL-style paths split alike.
bool isDelimiter(char c) { return c == '/' || c == '\\'; }

// scheme://server/folder: a scheme of letters, digits, "+", "-" or ".", starting with a letter; a server part
// (name or address, port) and a delimiter; the folder after it may be empty (the server's own data folder). No
// blanks.
bool isServerAddress(std::string_view text)
{
    // colon is the index of "://"; it must exist, must not start the text, and no blank or tab may
    // appear anywhere in the text.
    const std::size_t colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0 || text.find_first_of(" \t") != std::string_view::npos)
        return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // The first scheme character must be a letter; later ones may also be digits, '+', '-' or
        // '.', so "2tcp" fails and "x+y.z" passes.
        if (!(letter || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))))
            return false;
    }
    const std::string_view rest = text.substr(colon + 3);
    std::size_t slash = 0;
    while (slash < rest.size() && !isDelimiter(rest[slash]))
        ++slash;
    return slash > 0 && slash < rest.size();
}

// Which field a message of the listener's TLS set-up concerns: the setting it names first.
AdvancedField tlsFieldOf(const std::string& message)
{
    // rfind(key, 0) == 0 tests whether the message starts with the key; the client CA key is tried
    // first.
    if (message.rfind(transport::TlsClientCaKey, 0) == 0)
        return AdvancedField::TlsClientCa;
    if (message.rfind(transport::TlsCertificateKey, 0) == 0)
        return AdvancedField::TlsCertificate;
    if (message.rfind(transport::TlsKeyPasswordKey, 0) == 0)
        return AdvancedField::TlsKeyPassword;
    // A message that starts with the private key setting but also names the key password belongs
    // to the password field.
    if (message.rfind(transport::TlsPrivateKeyKey, 0) == 0)
        return message.find(transport::TlsKeyPasswordKey) != std::string::npos ? AdvancedField::TlsKeyPassword
                                                                                 : AdvancedField::TlsPrivateKey;
    // "TLS needs both TlsCertificate and TlsPrivateKey; only <the other one> is set"
    if (message.find(std::string("only ") + transport::TlsPrivateKeyKey) != std::string::npos)
        return AdvancedField::TlsCertificate;
    if (message.find(std::string("only ") + transport::TlsCertificateKey) != std::string::npos)
        return AdvancedField::TlsPrivateKey;
    return AdvancedField::TlsCertificate;
}

} // namespace

AdvancedSettings AdvancedSettings::read(const platform::Settings& settings, bool withKeyPassword)
{
    using platform::Settings;
    AdvancedSettings values;
    // An engine name that engineKindOf does not recognise gives no EngineKind and so reads as
    // Automatic.
    const std::optional<db::EngineKind> engine = db::engineKindOf(settings.read(Settings::DatabaseEngine));
    values.databaseEngine = engine == db::EngineKind::Native   ? Files
                            : engine == db::EngineKind::Client ? ClientLibrary
                                                               : Automatic;
    values.clientLibrary = settings.read(Settings::ClientLibrary);
    values.serverRootPath = settings.read(Settings::ServerRootPath);
    values.listenAddress = settings.read(transport::ListenAddressKey);
    values.allowedHosts = settings.read(transport::AllowedHostsKey);
    values.tlsCertificate = settings.read(transport::TlsCertificateKey);
    values.tlsPrivateKey = settings.read(transport::TlsPrivateKeyKey);
    // Without withKeyPassword the secret is never read, so it cannot raise a SecretError.
    if (withKeyPassword)
        values.tlsKeyPassword = settings.secret(Settings::TlsKeyPassword);
    values.tlsClientCa = settings.read(transport::TlsClientCaKey);
    return values;
}

void AdvancedSettings::store(platform::Settings& settings) const
{
    using platform::Settings;
    // databaseEngine is written as the string it holds; when it comes from the dialog, that string
    // is one of the three constants.
    settings.write(Settings::DatabaseEngine, databaseEngine);
    settings.write(Settings::ClientLibrary, clientLibrary);
    settings.write(Settings::ServerRootPath, serverRootPath);
    settings.write(transport::ListenAddressKey, listenAddress);
    settings.write(transport::AllowedHostsKey, allowedHosts);
    settings.write(transport::TlsCertificateKey, tlsCertificate);
    settings.write(transport::TlsPrivateKeyKey, tlsPrivateKey);
    platform::writeSecret(settings, Settings::TlsKeyPassword, tlsKeyPassword);
    settings.write(transport::TlsClientCaKey, tlsClientCa);
    platform::protectStoredSecrets(settings);
}

std::optional<FieldProblem> validate(const AdvancedSettings& values)
{
    // The library is checked when the engine needs it, or when a file is named even for another
    // engine. The report text is dropped; only an exception matters here.
    if (values.databaseEngine == AdvancedSettings::ClientLibrary || !values.clientLibrary.empty()) {
        try {
            db::clientLibraryReport(values.clientLibrary, values.libraryFromProgramFolderOnly);
        } catch (const std::exception& e) {
            return FieldProblem{AdvancedField::ClientLibrary, e.what()};
        }
    }
    if (!values.serverRootPath.empty()) {
        if (!isServerAddress(values.serverRootPath))
            return FieldProblem{AdvancedField::ServerRootPath,
                                "'" + values.serverRootPath +
                                    "' is not a server address such as tcp://dbserver:6262/MediData"};
        // The Files engine cannot reach a server, so a well-formed address with that engine is
        // still a problem.
        if (values.databaseEngine == AdvancedSettings::Files)
            return FieldProblem{AdvancedField::ServerRootPath,
                                "A database server is reached through the client library: choose the engine "
                                "\"Client library\" or \"Automatic\""};
    }
    // Both parsers are called only for their exceptions; their results are dropped.
    try {
        transport::listenAddressOf(values.listenAddress);
    } catch (const std::exception& e) {
        return FieldProblem{AdvancedField::ListenAddress, e.what()};
    }
    try {
        transport::HostFilter::parse(values.allowedHosts);
    } catch (const std::exception& e) {
        return FieldProblem{AdvancedField::AllowedHosts, e.what()};
    }
    // The listener's TLS loader reads its values through services.setting. This map feeds it the
    // dialog's values instead of the stored ones, and any other key it asks for reads as empty.
    const std::map<std::string, std::string> tls = {
        {transport::TlsCertificateKey, values.tlsCertificate},
        {transport::TlsPrivateKeyKey, values.tlsPrivateKey},
        {transport::TlsKeyPasswordKey, values.tlsKeyPassword},
        {transport::TlsClientCaKey, values.tlsClientCa},
    };
    transport::Services services;
    services.setting = [&tls](const char* key) {
        const auto it = tls.find(key);
        return it == tls.end() ? std::string() : it->second;
    };
    try {
        transport::serverTlsConfiguration(services);
    } catch (const std::exception& e) {
        return FieldProblem{tlsFieldOf(e.what()), e.what()};
    }
    return std::nullopt;
}

std::string practiceDataPathFor(const std::string& serverRootPath, const std::string& practiceFolder)
{
    // Without a server address, the practice folder is stored unchanged.
    if (serverRootPath.empty())
        return practiceFolder;
    std::string_view folder = practiceFolder;
    while (!folder.empty() && isDelimiter(folder.back()))
        folder.remove_suffix(1);
    std::size_t start = folder.size();
    while (start > 0 && !isDelimiter(folder[start - 1]) && folder[start - 1] != ':')
        --start;
    const std::string name(folder.substr(start));
    std::string path = serverRootPath;
    // path cannot be empty here because of the early return, so back() is defined; a '/' is added
    // only when the address has no closing delimiter.
    if (!isDelimiter(path.back()))
        path += '/';
    return path + name;
}

std::shared_ptr<db::Engine> engineOf(const AdvancedSettings& values)
{
    // The choice is built from the engine name, the library and the program-folder restriction;
    // db::chooseEngine decides what each combination yields.
    return db::chooseEngine({values.databaseEngine, values.clientLibrary, values.libraryFromProgramFolderOnly});
}

std::string practiceNameAt(const std::shared_ptr<db::Engine>& engine, const std::string& dataPath,
                           const std::string& user, const std::string& password)
{
    db::Connection connection(engine);
    // The connect path is mwddf.add joined to dataPath, and the login is set before connect().
    connection.setConnectPath(platform::joinPath(dataPath, "mwddf.add"));
    connection.setUserName(user);
    connection.setPassword(password);
    connection.connect();
    db::Table practice(connection);
    practice.setTableName("mwpra.adt");
    practice.open();
    // Only the first record of mwpra.adt is read, and its "Practice Name" field is the result.
    practice.first();
    std::string name = practice.fieldByName("Practice Name").asString();
    practice.close();
    connection.disconnect();
    return name;
}

} // namespace setup
