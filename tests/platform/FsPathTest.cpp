// Paths between the program's 8-bit text and std::filesystem: a name with 8-bit letters names the same file
// for the system's byte functions (fopen) and for std::filesystem, both ways.
#include "platform/FsPath.h"
#include "platform/Settings.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace fs = std::filesystem;
using platform::fsPath;
using platform::pathText;

namespace {

// "Bürö" and "Müller" in Windows-1252 (the ANSI code page of a Western practice's Windows).
const std::string Folder = "Dovex B\xFCr\xF6";
const std::string File = "M\xFCller.dbt";

TEST(FsPath, EightBitNamesNameTheSameFilesBothWays)
{
    testutil::TempDir dir;
    const std::string folder = platform::joinPath(pathText(dir.path()), Folder);
    ASSERT_TRUE(fs::create_directory(fsPath(folder)));
    const std::string file = platform::joinPath(folder, File);
    // Written through the system's byte-text functions...
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr) << file;
    std::fputs("memo", f);
    std::fclose(f);
    // ...found by std::filesystem under the same text, and listed under it.
    EXPECT_TRUE(fs::is_regular_file(fsPath(file)));
    EXPECT_EQ(fs::file_size(fsPath(file)), 4u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fsPath(folder)))
        names.push_back(pathText(entry.path().filename()));
    EXPECT_EQ(names, std::vector<std::string>{File});
    EXPECT_EQ(pathText(fsPath(file)), file);
    EXPECT_EQ(pathText(fsPath(file).parent_path()), folder);
    EXPECT_EQ(pathText(fsPath(file).stem()), "M\xFCller");
}

TEST(FsPath, EmptyAndPlainText)
{
    EXPECT_TRUE(fsPath("").empty());
    EXPECT_EQ(pathText(fs::path()), "");
    EXPECT_EQ(pathText(fsPath("log.dbf")), "log.dbf");
    EXPECT_EQ(fsPath("a/log.dbf").filename(), fs::path("log.dbf"));
}

} // namespace
