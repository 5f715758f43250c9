/*
 * Converts secret settings between clear text and their stored form. storedSecret runs a value
 * through secret_system::protect and writes the bytes as hex behind the prefix; revealSecret
 * reverses this and returns any value without the prefix unchanged. writeSecret and
 * protectStoredSecrets apply these rules to a Settings file.
 */
#include "Secrets.h"
#include "Settings.h"
#include <array>

namespace platform {

namespace {

constexpr std::string_view Prefix = "protected:";

// Two lowercase digits per byte, high nibble first: byte 0xA7 gives 10 → 'a' and 7 → '7', so "a7".
std::string hex(const std::string& bytes)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char c : bytes) {
        text += Digits[c >> 4];
        text += Digits[c & 15];
    }
    return text;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The keys whose values are secrets, in the order they are rewritten.
constexpr std::array<const char*, 3> SecretKeys = {Settings::PracticePassword, Settings::SharedDataPassword,
                                                   Settings::TlsKeyPassword};

// What a missing key reads as: no stored value holds it.
constexpr const char* Missing = "\x01\x02missing\x02\x01";

} // namespace

bool isSecretSetting(const std::string& key)
{
    for (const char* secretKey : SecretKeys)
        if (key == secretKey)
            return true;
    return false;
}

std::string revealSecret(const std::string& key, const std::string& stored)
{
    if (stored.compare(0, Prefix.size(), Prefix) != 0)
        return stored;
    const std::string_view digits = std::string_view(stored).substr(Prefix.size());
    std::string data;
    // An odd digit count or any non-hex digit counts as damaged. "protected:0g" stops at 'g' (−1)
    // and throws, never reaching unprotect.
    bool wellFormed = digits.size() % 2 == 0;
    for (std::size_t i = 0; wellFormed && i < digits.size(); i += 2) {
        const int high = hexValue(digits[i]);
        const int low = hexValue(digits[i + 1]);
        wellFormed = high >= 0 && low >= 0;
        data += static_cast<char>(high * 16 + low);
    }
    if (!wellFormed)
        throw SecretError(key + ": the protected value in the settings file is damaged; enter it again in Setup");
    try {
        return secret_system::unprotect(data);
    } catch (const SecretError& e) {
        // The key is put in front of the system's message, so the error names the setting and not
        // the value.
        throw SecretError(key + ": " + e.what());
    }
}

std::string storedSecret(const std::string& clear)
{
    // An empty value stays empty and is never protected; without system protection every value is
    // stored as given.
    if (clear.empty() || !secret_system::protects())
        return clear;
    return std::string(Prefix) + hex(secret_system::protect(clear));
}

void writeSecret(Settings& settings, const char* key, const std::string& clear)
{
    // The file is restricted before the write, so the secret never lands in a file others may
    // read.
    if (!clear.empty())
        secret_system::restrictToOwner(settings.path());
    settings.write(key, storedSecret(clear));
}

void protectStoredSecrets(Settings& settings)
{
    for (const char* key : SecretKeys) {
        // The sentinel default tells a missing key apart from an empty one, and both are skipped.
        const std::string stored = settings.read(key, Missing);
        if (stored == Missing || stored.empty())
            continue;
        // A value that is already protected, or any value on a system without protection, is left
        // as it stands and only the file is restricted. Clear text on a protecting system is
        // rewritten in protected form.
        if (stored.compare(0, Prefix.size(), Prefix) == 0 || !secret_system::protects())
            secret_system::restrictToOwner(settings.path());
        else
            writeSecret(settings, key, stored);
    }
}

} // namespace platform
