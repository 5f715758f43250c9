#pragma once
#include <stdexcept>
#include <string>

namespace platform {

class Settings;

// A protected secret that cannot be read back (written on another computer, or damaged). The text names the
// setting, never the value.
class SecretError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The settings that hold secrets (passwords). They are never shown, logged or put into an answer.
bool isSecretSetting(const std::string& key);

// Secrets in the settings file. Where the system offers data protection (Windows: CryptProtectData for the
// machine, so every account of the computer can read it back) a secret is stored as "protected:" followed by
// the protected bytes in hexadecimal; elsewhere it is stored as given and the settings file is kept readable
// and writable by its owner only. A value without that prefix (an older or hand-edited file) is clear text and
// read as it stands.
std::string revealSecret(const std::string& key, const std::string& stored); // throws SecretError
std::string storedSecret(const std::string& clear);                         // throws SecretError

// Writes a secret in its stored form. Where the system has no data protection the settings file is restricted to
// its owner first (unless the secret is empty), so the value never stands in a file others may read.
void writeSecret(Settings& settings, const char* key, const std::string& clear);

// Rewrites every secret of the settings file that stands in clear text in its stored form (and restricts the
// file as above when it holds a secret).
void protectStoredSecrets(Settings& settings);

// The system's part (SecretProtectionWin.cpp, SecretProtectionPosix.cpp).
namespace secret_system {
// Whether secrets are protected by the system (otherwise stored as given).
bool protects();
std::string protect(const std::string& clear);     // throws SecretError
std::string unprotect(const std::string& data);    // throws SecretError
// Makes the file readable and writable by its owner only, creating it empty when it does not exist
// (nothing to do where the system protects the values themselves). Throws SettingsError.
void restrictToOwner(const std::string& path);
} // namespace secret_system

} // namespace platform
