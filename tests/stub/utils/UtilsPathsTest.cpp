/*
 * Tests Utils path and system helpers on Linux: trailing-separator and path cleanup, the program's
 * own file and folders, window lookups through registered LinkedWindow objects, centring in the
 * work area, saved error text, user, host and domain names, ShellExecuteFile's address filter and
 * argument passing, and symbol loading from shared libraries.
 */
#include "stub/utils/UtilsPaths.h"

#include "platform/LastError.h"
#include "platform/Process.h"
#include "platform/WindowLink.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

using namespace Utils;

TEST(UtilsPathsTest, TrailingSeparators)
{
    struct Case {
        std::string path;
        std::string without, with, removed;
    } cases[] = {
        {"/a/", "/a", "/a/", "/a"},
        {"/a", "/a", "/a/", "/a"},
        {"/", "/", "/", "/"},
        {"a/", "a/", "a//", "a"},
        {"", "", "/", ""},
        {"/tools/bin//", "/tools/bin/", "/tools/bin//", "/tools/bin/"},
    };
    for (const auto& c : cases) {
        // One trailing '/' is dropped, but "/" stays and FixTrailingBackslash leaves the relative
        // "a/" as it is, while adding to "a/" gives "a//"; RemoveTrailingBackslash strips it from
        // "a/" too.
        EXPECT_EQ(FixTrailingBackslash(c.path, false), c.without) << c.path;
        EXPECT_EQ(FixTrailingBackslash(c.path, true), c.with) << c.path;
        EXPECT_EQ(RemoveTrailingBackslash(c.path), c.removed) << c.path;
    }
    EXPECT_FALSE(IsLeadByte('\x81'));
}

TEST(UtilsPathsTest, CleanPathAndNames)
{
    struct Case {
        std::string path;
        bool drop;
        std::string want;
    } cases[] = {
        {"/a///b", false, "/a/b"},
        {"///server/x", false, "//server/x"},
        {"//server/share", false, "//server/share"},
        {"/a//", false, "/a//"},
        {"/a//", true, "/a/"},
        {"a//b//c", false, "a/b/c"},
        {"//", false, "//"},
        {"/", true, "/"},
        {"", true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CleanPath(c.path, c.drop), c.want) << c.path;

    struct NameCase {
        std::string path;
        bool all;
        std::string want;
    } names[] = {
        {"/x/a.tar.gz", false, "a.tar"}, {"/x/a.tar.gz", true, "a"},       {"/x/.cfg", false, ""},
        {"setup.new.exe", false, "setup.new"}, {"/x.d/noext", false, "noext"}, {"stub-1.2", false, "stub-1"},
    };
    for (const auto& c : names)
        EXPECT_EQ(ExtractFileNameNoExt(c.path, c.all), c.want) << c.path;
}

TEST(UtilsPathsTest, OwnExecutableAndFolders)
{
    const std::string exe = platform::proc::OwnExePath();
    EXPECT_EQ(GetExeName(false), exe);
    EXPECT_EQ(GetExeName(true), "stub_utils_tests");
    // GetExeDir(true) ends in '/', GetExeDir(false) does not.
    EXPECT_EQ(GetExeDir(true) + "stub_utils_tests", exe);
    EXPECT_EQ(GetExeDir(false) + "/stub_utils_tests", exe);
    EXPECT_EQ(GetWindowsDir(true), "/usr/");
    EXPECT_EQ(GetSystemDir(false), "/usr/lib");
    // The temp folder is a per-user folder under TMPDIR, named by the effective uid.
    EXPECT_EQ(GetTempDir(true), std::string(std::getenv("TMPDIR")) + "/dovrane-" + std::to_string(geteuid()) + "/");
}

TEST(UtilsPathsTest, WindowsAndWorkArea)
{
    // Handle 0 and handles of no registered window give empty text.
    EXPECT_EQ(GetWindowCaption(0), "");
    EXPECT_EQ(GetWindowClassName(0), "");
    platform::wnd::LinkedWindow top, middle, dialog;
    ASSERT_TRUE(top.Register("DovTest.Top", "Top"));
    ASSERT_TRUE(middle.Register("DovTest.Middle", "Middle", true, top.handle()));
    ASSERT_TRUE(dialog.Register("DovTest.Dialog", "Dialog", true, middle.handle()));
    EXPECT_EQ(GetWindowClassName(dialog.handle()), "DovTest.Dialog");
    EXPECT_EQ(GetWindowCaption(dialog.handle()), "Dialog");
    // GetTopOwnerWindow follows the owner chain dialog to middle to top, and a window without an
    // owner is its own top.
    EXPECT_EQ(GetTopOwnerWindow(dialog.handle()), top.handle());
    EXPECT_EQ(GetTopOwnerWindow(top.handle()), top.handle());
    EXPECT_EQ(GetWindowCaption(123456789), "");

    TRect area;
    GetWorkArea(area);
    const int width = area.Right - area.Left, height = area.Bottom - area.Top;
    ASSERT_GT(width, 0);
    struct Case {
        int w, h;
    } sizes[] = {{width + 201, height + 3}, {width - 1, height - 1}, {100, 50}};
    for (const auto& s : sizes) {
        int left = 0, top2 = 0;
        CenterInWorkArea(s.w, s.h, left, top2);
        // Integer division truncates toward zero, e.g. width - 1 gives an offset of 1/2 = 0, and
        // height + 3 gives -3/2 = -1.
        EXPECT_EQ(left, area.Left + (width - s.w) / 2);
        EXPECT_EQ(top2, area.Top + (height - s.h) / 2);
    }
    int left = 0, top2 = 0;
    CenterInWorkArea(width + 201, 10, left, top2);
    EXPECT_LT(left, area.Left);
    EXPECT_EQ(left, area.Left - 100);  // -100.5 truncated toward zero
}

TEST(UtilsPathsTest, LastErrorAndNames)
{
    errno = 0;
    ASSERT_LT(open("/nonexistent/file", O_RDONLY), 0);
    // SaveLastError copies errno, and GetLastErrorText reads that saved value.
    platform::SaveLastError();
    errno = 0;  // whatever runs in between cannot change the answer
    EXPECT_EQ(GetLastErrorText(), std::strerror(ENOENT));

    EXPECT_EQ(GetCurrentUserName(), getpwuid(geteuid())->pw_name);
    const std::string host = GetComputerNameText();
    EXPECT_FALSE(host.empty());
    EXPECT_EQ(host.find('.'), std::string::npos);

    struct Case {
        std::string account, want;
    } cases[] = {
        {"joe@EXAMPLE.ORG", "EXAMPLE.ORG"},
        {"CORP\\joe", "CORP"},
        {GetCurrentUserName(), host},
        {"no-such-user-here-42", ""},
        {"", ""},
    };
    // A realm after '@' or a domain before '\' is returned, a local account gives the host name,
    // and unknown or empty accounts give "".
    for (const auto& c : cases)
        EXPECT_EQ(GetAccountDomain(c.account), c.want) << c.account;
    EXPECT_EQ(GetCurrentDomainName(), host);
}

TEST(UtilsPathsTest, ShellExecuteOpensOnlySafeAddresses)
{
    std::vector<std::string> opened;
    // The hook records each address instead of opening it.
    SetUrlOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.file("doc.txt"), "x");
    struct Case {
        std::string file;
        bool ok;
    } cases[] = {
        {"https://example.org/a?b=1", true}, {"HTTP://example.org", true}, {"mailto:a@example.org", true},
        {"file:///etc/passwd", false},       {"javascript://x", false},    {"smb://host/share", false},
        {dir.file("doc.txt"), true},         {dir.file("missing"), false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShellExecuteFile(c.file, "", 1), c.ok) << c.file;
    ASSERT_EQ(opened.size(), 4u);
    EXPECT_EQ(opened[3], "file://" + dir.file("doc.txt"));

    // An executable runs with its parameters as separate arguments, never through a shell.
    const std::string out = dir.file("args.txt");
    // The wndpeer helper's argsto command writes its arguments to out, one per line; the quoted "a
    // b" must arrive as one argument and ";ls" as plain text.
    ASSERT_TRUE(ShellExecuteFile(testsupport::ToolPath("wndpeer"), "argsto " + out + " \"a b\" ;ls", 1));
    // The program runs asynchronously, so the test waits until the last argument's line appears.
    ASSERT_TRUE(testsupport::WaitFor([&] { return testsupport::ReadFile(out).find(";ls\n") != std::string::npos; }));
    EXPECT_NE(testsupport::ReadFile(out).find("\na b\n;ls\n"), std::string::npos);
    SetUrlOpener({});

    void* module = nullptr;
    // LoadProcAddress also hands back the library's module handle; an unknown symbol or library
    // gives nullptr.
    EXPECT_NE(LoadProcAddress("libc.so.6", "strlen", module), nullptr);
    EXPECT_NE(module, nullptr);
    EXPECT_EQ(GetDllProcAddress("libc.so.6", "no_such_symbol_here"), nullptr);
    EXPECT_EQ(GetDllProcAddress("libnosuchlibrary.so", "x"), nullptr);
}
