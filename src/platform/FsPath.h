#pragma once
#include <filesystem>
#include <string>

namespace platform {

// The program's paths are 8-bit text: on Windows in the ANSI code page, as the system's "A" functions take
// them; elsewhere the bytes the file system stores. std::filesystem::path reads narrow text as UTF-8 on
// Windows, so a folder with an 8-bit name (C:\Dovex Bürö\) would name another file there, or throw. Every
// std::filesystem::path made from the program's text, and every text made from one, goes through these two.

// The path of 8-bit text (on Windows through its wide form from the ANSI code page).
std::filesystem::path fsPath(const std::string& text);

// The 8-bit text of a path (on Windows in the ANSI code page; a character it lacks becomes "?").
std::string pathText(const std::filesystem::path& path);

} // namespace platform
