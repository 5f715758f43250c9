// Whole-file replacement: the old file or the complete new one, never half of either.
#include "platform/AtomicFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using platform::AtomicFile;
using platform::FileError;

namespace {

// Counts the entries in a folder, to show that no temporary file is left beside the target.
std::size_t entries(const std::filesystem::path& dir)
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(AtomicFile, CommitReplacesTheTarget)
{
    testutil::TempDir dir;
    const std::string path = dir.file("out.dat");
    testutil::writeBytes(path, "old contents that are longer");
    {
        // The new contents are kept apart from the target until commit, so readers see only the
        // old file up to then.
        AtomicFile f(path);
        f.write("new");
        EXPECT_EQ(testutil::readBytes(path), "old contents that are longer"); // not yet
        f.commit();
    }
    EXPECT_EQ(testutil::readBytes(path), "new");
    // The target is the only entry, so whatever held the new bytes is gone after commit.
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, WithoutCommitNothingChangesAndNoTemporaryRemains)
{
    testutil::TempDir dir;
    const std::string path = dir.file("out.dat");
    testutil::writeBytes(path, "old");
    {
        // Destroyed without commit: the written bytes are thrown away and the target is untouched.
        AtomicFile f(path);
        f.write("half");
    }
    EXPECT_EQ(testutil::readBytes(path), "old");
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, FailingDeviceLeavesTheOldFile)
{
    testutil::TempDir dir;
    const std::string path = dir.file("out.dat");
    testutil::writeBytes(path, "old");
    // While fail lives, writes beyond the fifth byte fail. The second write, bytes 5 to 8, fails
    // and reports a full device.
    AtomicFile::FailWritesAfter fail(5);
    try {
        AtomicFile f(path);
        f.write("1234");
        f.write("5678");
        FAIL() << "no error";
    } catch (const FileError& e) {
        // The error gives the target's path, not the path of any temporary file.
        EXPECT_EQ(std::string(e.what()), "Cannot write to file \"" + path + "\". No space left on device");
    }
    EXPECT_EQ(testutil::readBytes(path), "old");
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, MissingFolderIsACreateError)
{
    testutil::TempDir dir;
    // The folder does not exist, so construction already fails, with a create error.
    const std::string path = dir.file("none/out.dat");
    try {
        AtomicFile f(path);
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + path + "\". No such file or directory");
    }
}

TEST(AtomicFile, EmptyFileCommits)
{
    testutil::TempDir dir;
    const std::string path = dir.file("out.dat");
    // Commit with nothing written still creates the target, as an empty file.
    AtomicFile f(path);
    f.commit();
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

#ifndef _WIN32
TEST(AtomicFile, FollowsASymbolicLink)
{
    testutil::TempDir dir;
    const std::string real = dir.file("real.dat");
    const std::string link = dir.file("link.dat");
    testutil::writeBytes(real, "old");
    std::filesystem::create_symlink(real, link);
    // Writing through a link replaces the file it points to and leaves the link itself in place.
    AtomicFile f(link);
    f.write("new");
    f.commit();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(testutil::readBytes(real), "new");
}
#endif

} // namespace
