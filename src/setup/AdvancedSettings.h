#pragma once
#include "db/Engine.h"
#include "platform/Settings.h"
#include <memory>
#include <optional>
#include <string>

namespace setup {

// The settings of the Advanced dialog as the program reads them from section Options: the database engine
// and its client library, the database server's address of the root data folder, who may connect to the TCP
// listener and its TLS files. The key password is held as clear text here and stored as a secret.
struct AdvancedSettings {
    static constexpr const char* Automatic = "Auto";
    static constexpr const char* Files = "Native";
    static constexpr const char* ClientLibrary = "Client";

    std::string databaseEngine = Automatic; // Automatic, Files or ClientLibrary
    std::string clientLibrary;
    std::string serverRootPath;
    std::string listenAddress;
    std::string allowedHosts;
    std::string tlsCertificate;
    std::string tlsPrivateKey;
    std::string tlsKeyPassword;
    std::string tlsClientCa;
    // Not stored: every user may change the settings (an installation for all users), so the client library
    // may come only from the program's folder (db::checkLibraryPlace).
    bool libraryFromProgramFolderOnly = false;

    // The stored values; an engine name the program does not know reads as Automatic (letter case ignored,
    // as the program compares it). Throws SecretError when the stored key password cannot be read; without
    // withKeyPassword the password is left empty.
    static AdvancedSettings read(const platform::Settings& settings, bool withKeyPassword = true);
    // Writes every value, the key password as a secret, and rewrites the other secrets that still stand in
    // clear text in their protected form.
    void store(platform::Settings& settings) const;
};

// The fields of the dialog, in the order they are checked.
enum class AdvancedField {
    ClientLibrary,
    ServerRootPath,
    ListenAddress,
    AllowedHosts,
    TlsCertificate,
    TlsPrivateKey,
    TlsKeyPassword,
    TlsClientCa
};

// The first value that cannot work, with the field and the message (the loader's or the listener's own).
struct FieldProblem {
    AdvancedField field;
    std::string message;
};

// Checks the values as the program will use them: the client library is loaded (when the engine is Client
// library, or a file is named), the server address must have the form scheme://server/folder and needs an engine
// that can reach a server, ListenAddress and AllowedHosts are read by the listener's rules, and the TLS files
// are loaded as the listener loads them (with its handshake with itself). Nothing when everything can work.
std::optional<FieldProblem> validate(const AdvancedSettings& values);

// What the program stores as DataPath for a practice of the practice list whose folder is practiceFolder: the
// folder itself, or, with a server address of the root data folder, that address followed by the practice
// folder's name (the last part of its path).
std::string practiceDataPathFor(const std::string& serverRootPath, const std::string& practiceFolder);

// The engine the values name (a library that cannot be loaded is the loader's DbError for Client library;
// Automatic then reads the files).
std::shared_ptr<db::Engine> engineOf(const AdvancedSettings& values);

// Connects to the practice whose DataPath is dataPath through engine with the practice's login, and returns
// the practice's name from its practice table. Throws DbError with the database's own message.
std::string practiceNameAt(const std::shared_ptr<db::Engine>& engine, const std::string& dataPath,
                           const std::string& user, const std::string& password);

} // namespace setup
