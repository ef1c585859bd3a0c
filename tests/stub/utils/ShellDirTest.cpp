/*
 * Tests the special-folder getters with a SystemFolders provider installed by the fixture: each
 * getter first takes the provider's folder for its CSIDL, and otherwise derives one from the
 * user's, all users' or the Windows folder, checking that some fallbacks exist. Provide installs
 * the provider, Make creates folders below the test folder, and TearDown installs an empty
 * provider again. The last test runs without the fixture and answers from the environment.
 */
#include "stub/utils/ShellDir.h"

#include "TestSupport.h"
#include "platform/Folders.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

namespace {

class ShellDir : public ::testing::Test {
protected:
    void Provide(std::map<int, std::string> folders, std::string owner = "")
    {
        SystemFolders f;
        // The lambda captures this and reads root at call time, so every path lies under the test
        // folder current at that call; an unknown CSIDL gives "".
        f.folder = [folders, this](int csidl) {
            const auto it = folders.find(csidl);
            return it == folders.end() ? std::string() : root + it->second;
        };
        f.windowsDir = [this] { return root + "/win"; };
        f.registeredOwner = [owner] { return owner; };
        SetSystemFolders(f);
    }
    void Make(const std::vector<std::string>& folders)
    {
        for (const auto& f : folders)
            platform::MakePath(root + f);
    }
    void TearDown() override { SetSystemFolders({}); }
    testsupport::TempDir dir;
    // Declared after dir, so dir is constructed first and path() is valid here.
    std::string root = dir.path();
};


TEST_F(ShellDir, FirstSourceThenFallbacks)
{
    using Getter = std::string (*)(bool);
    struct Case {
        const char* name;
        Getter getter;
        std::map<int, std::string> provided;
        std::vector<std::string> existing;
        std::string owner;
        std::string expected;  // below the test folder
    };
    const std::map<int, std::string> linux = {
        {CSIDL_PERSONAL, "/home/u/Documents"}, {CSIDL_APPDATA, "/home/u/.config"},
        {CSIDL_LOCAL_APPDATA, "/home/u/.local/share"}, {CSIDL_COMMON_APPDATA, "/usr/local/share"},
        {CSIDL_STARTMENU, "/home/u/.local/share/applications"}, {CSIDL_PROGRAMS, "/home/u/.local/share/applications"},
        {CSIDL_DESKTOPDIRECTORY, "/home/u/Desktop"},
    };
    // Several getters resolve to parents of provided folders, e.g. /home/u, /home and /usr/local;
    // a missing start menu takes the user's "Start Menu" only if it exists, otherwise all users'
    // without a check.
    const Case cases[] = {
        {"documents", GetMyDocumentsDir, linux, {}, "", "/home/u/Documents"},
        {"user", GetUserDir, linux, {}, "", "/home/u"},
        {"documents and settings", GetDocumentsAndSettingsDir, linux, {}, "", "/home"},
        {"all users", GetAllUsersDir, linux, {}, "", "/usr/local"},
        {"app data", GetUserAppDataDir, linux, {}, "", "/home/u/.config"},
        {"local app data", GetUserLocalAppDataDir, linux, {}, "", "/home/u/.local/share"},
        {"all users app data", GetAllUsersAppDataDir, linux, {}, "", "/usr/local/share"},
        {"start menu present", GetUserStartMenuDir, linux, {"/home/u/.local/share/applications"}, "",
         "/home/u/.local/share/applications"},
        {"start menu missing: user's", GetUserStartMenuDir, linux, {"/home/u/Start Menu"}, "", "/home/u/Start Menu"},
        {"start menu missing: all users' untested", GetUserStartMenuDir, linux, {}, "", "/usr/local/Start Menu"},
        {"programs from the user fallback", GetUserStartProgramMenuDir, {}, {"/win/Start Menu/Programs"}, "",
         "/win/Start Menu/Programs"},
        {"desktop present", GetUserDesktopDir, linux, {"/home/u/Desktop"}, "", "/home/u/Desktop"},
        {"all users desktop", GetAllUsersDesktopDir, linux, {}, "", "/usr/local/Desktop"},
        {"all users start menu", GetAllUsersStartMenuDir, linux, {}, "", "/usr/local/Start Menu"},
        {"all users programs", GetAllUsersStartProgramMenuDir, linux, {}, "", "/usr/local/Start Menu/Programs"},
        {"all users documents", GetAllUsersDocumentsDir, linux, {}, "", "/win/Documents"},
        // Nothing from the provider: the profile folder stands in.
        {"documents without provider", GetMyDocumentsDir, {}, {}, "", "/win/My Documents"},
        {"documents with an owner profile", GetMyDocumentsDir, {}, {"/win/Profiles/Ann"}, "Ann",
         "/win/Profiles/Ann/My Documents"},
        {"profile missing", GetMyDocumentsDir, {}, {}, "Ann", "/win/My Documents"},
        {"user without provider", GetUserDir, {}, {"/win/Profiles/Ann"}, "Ann", "/win/Profiles/Ann"},
        {"app data without provider", GetUserAppDataDir, {}, {}, "", "/win/Application Data"},
        {"all users without provider", GetAllUsersDir, {}, {}, "", "/win"},
    };
    for (const auto& c : cases) {
        // A fresh folder per case keeps folders made by one case from satisfying another case's
        // existence check.
        testsupport::TempDir fresh;
        root = fresh.path();
        Make({"/win"});
        Make(c.existing);
        Provide(c.provided, c.owner);
        EXPECT_EQ(c.getter(false), root + c.expected) << c.name;
        // With true the same path comes back with one trailing '/'.
        EXPECT_EQ(c.getter(true), root + c.expected + "/") << c.name;
    }
}

TEST_F(ShellDir, CreateFlagMakesThePrivateFolder)
{
    Provide({{CSIDL_APPDATA, "/cfg/app"}, {CSIDL_DESKTOPDIRECTORY, "/desk"}});
    // ShellSpecialFolder only reports the path and creates nothing.
    EXPECT_EQ(ShellSpecialFolder(CSIDL_APPDATA), root + "/cfg/app");
    EXPECT_FALSE(platform::IsFolder(root + "/cfg/app"));
    // With CSIDL_FLAG_CREATE the folder is made, with mode 0700 as checked below.
    EXPECT_EQ(ShellFolderPath(CSIDL_APPDATA | CSIDL_FLAG_CREATE), root + "/cfg/app");
    struct stat st;
    ASSERT_EQ(::stat((root + "/cfg/app").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(ShellFolderPath(CSIDL_DESKTOPDIRECTORY), root + "/desk");
    EXPECT_FALSE(platform::IsFolder(root + "/desk"));
    // An unprovided CSIDL gives "" even when creation is asked for.
    EXPECT_EQ(ShellFolderPath(CSIDL_COMMON_DOCUMENTS | CSIDL_FLAG_CREATE), "");
    // The profiles folder falls back to the Windows folder.
    EXPECT_EQ(GetProfilesDir(true), root + "/win/");
}

TEST(ShellDirDefault, AnswersFromTheUsersFolders)
{
    // The test's private home stands for the user's.
    const std::string home = std::getenv("HOME");
    // Without a provider, answers come from the XDG variables and fixed system paths, and an
    // unmapped CSIDL gives "".
    EXPECT_EQ(ShellSpecialFolder(CSIDL_APPDATA), std::string(std::getenv("XDG_CONFIG_HOME")));
    EXPECT_EQ(ShellSpecialFolder(CSIDL_STARTMENU), std::string(std::getenv("XDG_DATA_HOME")) + "/applications");
    EXPECT_EQ(ShellSpecialFolder(CSIDL_COMMON_APPDATA), "/usr/local/share");
    EXPECT_EQ(ShellSpecialFolder(CSIDL_COMMON_DOCUMENTS), "");
    EXPECT_EQ(GetMyDocumentsDir(false), home + "/Documents");
    EXPECT_EQ(GetUserDir(true), home + "/");
}

}  // namespace
