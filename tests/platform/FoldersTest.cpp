#include "platform/Folders.h"

#include "TestSupport.h"
#include "platform/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

// Without a home folder the fallback is the private temporary folder, never a shared
// folder in /tmp that another user could have made first.
TEST(FoldersTest, HomeFallsBackToThePrivateTempFolder)
{
    const struct {
        const char* home;
        const char* passwdHome;
        std::string expected;
    } cases[] = {
        {"/home/op", "/home/pw", "/home/op"},
        {nullptr, "/home/pw", "/home/pw"},
        {"", "/home/pw", "/home/pw"},
        {nullptr, nullptr, platform::temp::PrivateTempDir()},
        {"", "", platform::temp::PrivateTempDir()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::HomeDir(c.home, c.passwdHome), c.expected) << (c.home ? c.home : "(unset)");
    const std::string fallback = platform::HomeDir(nullptr, nullptr);
    ASSERT_FALSE(fallback.empty());
    EXPECT_NE(fallback, "/tmp");
    struct stat st {};
    ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 077, 0u);
}
