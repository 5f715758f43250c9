#pragma once
#include <QString>
#include <string>

namespace platform {

// The code page a table's text is stored in, for showing it on the screen and storing what the user typed.
// A table whose header names no code page (or one Qt does not know) is taken as Windows-1252. Single-byte
// code pages map every byte to one character and back, so text the user did not change keeps its bytes;
// a typed character the code page cannot hold is stored as "?".
class CodePage {
public:
    // name as the table layer reports it ("IBM850", "windows-1250", ...); empty for the default.
    explicit CodePage(const std::string& name = {});

    const QString& name() const { return name_; }
    QString toScreen(const std::string& bytes) const;
    std::string fromScreen(const QString& text) const;

private:
    QString name_;
    bool windows1252_ = true;
    unsigned windowsPage_ = 0; // Windows: the system's number for the code page
};

} // namespace platform
