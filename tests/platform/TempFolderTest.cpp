/*
 * Tests the private temporary-folder helpers. EnsurePrivateDir creates a folder or tightens an
 * existing one to mode 0700, and refuses symlinks, plain files and an empty path. PrivateTempDir
 * returns the same per-user folder under TMPDIR on every call. CreateExclusive and RemoveTree
 * never follow a symbolic link.
 */
#include "platform/TempFolder.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform::temp;

TEST(TempFolderTest, PrivateFolderChecks)
{
    testsupport::TempDir dir;
    // Fresh, existing with a loose mode (tightened), a symlink, a plain file.
    EXPECT_TRUE(EnsurePrivateDir(dir.file("fresh")));
    ASSERT_EQ(mkdir(dir.file("loose").c_str(), 0777), 0);
    // chmod after mkdir because the umask may have cleared bits of the 0777 passed to mkdir.
    chmod(dir.file("loose").c_str(), 0777);
    EXPECT_TRUE(EnsurePrivateDir(dir.file("loose")));
    struct stat st {};
    // lstat examines the folder itself, not a link target.
    ASSERT_EQ(lstat(dir.file("loose").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(symlink(dir.file("fresh").c_str(), dir.file("link").c_str()), 0);
    // Refused even though the link points at a valid private folder.
    EXPECT_FALSE(EnsurePrivateDir(dir.file("link")));
    testsupport::WriteFile(dir.file("file"), "x");
    EXPECT_FALSE(EnsurePrivateDir(dir.file("file")));
    EXPECT_FALSE(EnsurePrivateDir(""));
}

TEST(TempFolderTest, PrivateTempDirIsOursUnderTmpdir)
{
    const std::string tmp = PrivateTempDir();
    ASSERT_FALSE(tmp.empty());
    // The folder is TMPDIR followed by "dovrane-" and the effective uid; a second call returns the
    // same path.
    EXPECT_EQ(tmp, std::string(std::getenv("TMPDIR")) + "/dovrane-" + std::to_string(geteuid()));
    EXPECT_EQ(PrivateTempDir(), tmp);
    struct stat st {};
    ASSERT_EQ(lstat(tmp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(TempFolderTest, ExclusiveCreateAndTreeRemovalNeverFollowLinks)
{
    testsupport::TempDir dir, victim;
    testsupport::WriteFile(victim.file("keep.txt"), "precious");

    // A planted link at a predictable name is not followed.
    ASSERT_EQ(symlink(victim.file("planted").c_str(), dir.file("name.tmp").c_str()), 0);
    // A dangling link at the name makes creation fail, and the link's target is not created.
    EXPECT_LT(CreateExclusive(dir.file("name.tmp")), 0);
    EXPECT_NE(access(victim.file("planted").c_str(), F_OK), 0);
    const int fd = CreateExclusive(dir.file("new.tmp"));
    ASSERT_GE(fd, 0);
    close(fd);
    // Creating a name that already exists fails.
    EXPECT_LT(CreateExclusive(dir.file("new.tmp")), 0);

    // The tree holds a link to the victim's folder; removal takes the link, not the target.
    const std::string tree = dir.file("tree");
    ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0700), 0);
    testsupport::WriteFile(tree + "/sub/a", "a");
    ASSERT_EQ(symlink(victim.path().c_str(), (tree + "/sub/link").c_str()), 0);
    // Removal deletes the link inside the tree, while the victim's file keeps its content.
    EXPECT_TRUE(RemoveTree(tree));
    EXPECT_NE(access(tree.c_str(), F_OK), 0);
    EXPECT_EQ(testsupport::ReadFile(victim.file("keep.txt")), "precious");
    EXPECT_TRUE(RemoveTree(tree));  // already gone
}
