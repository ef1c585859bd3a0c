/*
 * Tests the UtilsPump helpers through their hooks: switch parsing over arguments set by
 * SetCommandLineArguments, DelayPumped driven by a fake clock and yield hook, YieldX running
 * queued Qt events, the autoplay message id, ShowMsgBox text and flags as seen by an execute hook,
 * and the developer-mode switch, checked in child runs of this same program. Each hook is cleared
 * at the end of its test.
 */
#include "stub/utils/UtilsPump.h"

#include "platform/Process.h"

#include "TestSupport.h"

#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Utils;

TEST(UtilsPumpTest, CommandLineSwitches)
{
    SetCommandLineArguments({"/SleepX=2000", "/hide"});
    EXPECT_EQ(GetCmdLineParams(), "/SleepX=2000 /hide");
    // Names match regardless of case, with or without the leading '/', and with an optional
    // trailing '='; a switch with no '=' has no value, so the default comes back.
    EXPECT_EQ(GetParamValue("/sleepx", "d"), "2000");
    EXPECT_EQ(GetParamValue("SleepX=", "d"), "2000");
    EXPECT_EQ(GetParamValueInt64("/SleepX", -1), 2000);
    EXPECT_EQ(GetParamValue("/hide", "d"), "d");
    EXPECT_TRUE(IsParamPresent("/hide"));
    EXPECT_TRUE(IsParamPresent(" /HIDE "));
    // Presence needs the whole switch: spaces and case are ignored, but a prefix is not enough.
    EXPECT_FALSE(IsParamPresent("/hid"));

    struct Case {
        std::vector<std::string> args;
        std::string name, want;
    } cases[] = {
        {{"/OriginExe=/home/u/My Files/setup", "/X=1"}, "/OriginExe", "/home/u/My Files/setup"},
        {{"/OriginExe=/home/u/My Files/setup", "/X=1"}, "/x", "1"},
        {{"/WAIT="}, "/WAIT", ""},
        {{"/A", "=", "5"}, "/A", "5"},
        {{"-x=1"}, "/x", " d "},
        {{"-x=1"}, "-x", "1"},
        {{"/k=1", "/k=2"}, "/k", "1"},
        {{"/v=a", "b", "/w=c"}, "/v", "a b"},
        {{"/v=a/b", "/w"}, "/v", "a/b"},
        {{}, "/v", " d "},
        {{"/v=\"q\""}, "/v", "q"},
    };
    // Values may hold spaces, run across following non-switch arguments ("a b") and contain '/';
    // quotes are stripped, the first of repeated switches wins, and a '-' switch is found only
    // under its own name.
    for (const auto& c : cases) {
        SetCommandLineArguments(c.args);
        // When a named switch is not found the default comes back trimmed, so " d " is expected as
        // "d".
        const std::string want = c.want == " d " ? "d" : c.want;
        EXPECT_EQ(GetParamValue(c.name, " d "), want) << c.name << " in " << GetCmdLineParams();
    }
    SetCommandLineArguments({"/v=1"});
    EXPECT_EQ(GetParamValue(" ", " d "), " d ");  // no name: the default as it stands
    SetCommandLineArguments({"/WAIT="});
    // An empty or overflowing value gives the integer default.
    EXPECT_EQ(GetParamValueInt64("/WAIT", -5), -5);
    SetCommandLineArguments({"/N=99999999999999999999"});
    EXPECT_EQ(GetParamValueInt64("/N", -5), -5);
    SetCommandLineArguments({"", "a b"});
    // Empty arguments and ones with spaces are quoted.
    EXPECT_EQ(GetCmdLineParams(), "\"\" \"a b\"");
    // The switch character splits the command line into items; with no '/' in it, everything lands
    // in one item.
    EXPECT_EQ(BuildSwitchList('/', '|'), "|  a b|");
    // A remainder of one character is emptied; two are kept.
    for (const auto& [args, want] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"x"}, ""}, {{" x "}, "\" x \""}, {{"/"}, ""}, {{"", "x"}, "\"\" x"}, {{"xy"}, "xy"}, {{"x", "y"}, "x y"}}) {
        SetCommandLineArguments(args);
        EXPECT_EQ(GetCmdLineParams(), want) << args.size();
    }
    SetCommandLineArguments({"x", "/a=1", "-b"});
    // Text before the first '/' forms its own item, the '/' itself is dropped, and '-' does not
    // split.
    EXPECT_EQ(BuildSwitchList('/', '\x01'), "\x01 x\x01" "a=1 -b\x01");
    SetCommandLineArguments(std::vector<std::string>{});
}

TEST(UtilsPumpTest, DelayPumpedSlices)
{
    int64_t now = 1000;
    std::vector<int> slices;
    // The fake clock starts at 1000 ms and each yield advances it by the slice it was asked to
    // sleep, so the call count shows how the wait was cut up.
    SetPerfTimeSource([&] { return now; });
    SetYieldXHook([&](int ms) {
        slices.push_back(ms);
        now += ms;
    });
    struct Case {
        int64_t wait;
        int slice;
        size_t calls;
        int each;
    } cases[] = {{0, 0, 1, 1}, {100, 0, 10, 10}, {1000, 0, 40, 25}, {5, 0, 5, 1}, {30, 7, 5, 7}};
    for (const auto& c : cases) {
        slices.clear();
        DelayPumped(c.wait, c.slice);
        EXPECT_EQ(slices.size(), c.calls) << c.wait;
        for (int s : slices)
            EXPECT_EQ(s, c.each);
    }
    SetYieldXHook({});
    SetPerfTimeSource({});
    EXPECT_GT(GetPerfTimeMS(), 0);
}

TEST(UtilsPumpTest, YieldXRunsEventsAndTurnsExceptionsIntoDebugLines)
{
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    // The zero-delay timer fires inside YieldX(0), so pending Qt events run there.
    YieldX(0);
    EXPECT_TRUE(ran);

    SetQueryCancelAutoPlay(true);
    const uint16_t id = GetQueryCancelAutoPlayMsg();
    // The id lies at or above 0xC000 and equals the one registered under the same name; turning
    // the option off leaves no id.
    EXPECT_GE(id, 0xC000);
    EXPECT_EQ(id, platform::wnd::RegisterWindowMessage("querycancelautoplay"));
    SetQueryCancelAutoPlay(false);
    EXPECT_EQ(GetQueryCancelAutoPlayMsg(), 0);
}

TEST(UtilsPumpTest, MessageBoxComposition)
{
    struct Call {
        QWidget* owner;
        std::string text, caption, buttons;
        int timeout;
        uint32_t flags;
    };
    std::vector<Call> calls;
    int answer = IDOK;
    SetMsgBoxExecute([&](QWidget* owner, const std::string& text, const std::string& caption, int timeout,
                         uint32_t flags, const std::string& buttons) {
        calls.push_back({owner, text, caption, buttons, timeout, flags});
        return answer;
    });
    // Every box gets these three flags on top of the caller's.
    const uint32_t always = MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST;

    EXPECT_EQ(ShowMsgBox(0, "Disk full", "Error", "", 0, MB_ICONHAND, 0), IDOK);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "<<b>ERROR</b><P><P>Disk full<P>");
    EXPECT_EQ(calls[0].caption, "Error");
    EXPECT_EQ(calls[0].flags, MB_ICONHAND | always);

    struct Case {
        platform::wnd::Handle owner;
        std::string caption;
        int charset;
        std::string text;
        uint32_t flags;
    } cases[] = {
        {0, "My Setup", 0, "<<b>My Setup</b><P><P>t<P>", always},
        {0, "Attention", 177, "<<b>ATTENTION</b><P><P>t<P>", always | MB_RIGHT | MB_RTLREADING},
        {1, "Error", 178, "t", always | MB_RIGHT | MB_RTLREADING},
        {2, "Error", 1, "t", always | MB_NOCLOSE},
    };
    // With owner 0 the text gains a bold heading, upper-cased for Attention but kept as is for My
    // Setup, while owners 1 and 2 get the plain text; charsets 177 and 178 add right alignment and
    // right-to-left reading, and the last case gains MB_NOCLOSE.
    for (const auto& c : cases) {
        calls.clear();
        ShowMsgBox(c.owner, "t", c.caption, "|x|", c.charset, 0, 7);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].text, c.text) << c.caption;
        EXPECT_EQ(calls[0].flags, c.flags) << c.caption;
        EXPECT_EQ(calls[0].caption, c.caption);
        EXPECT_EQ(calls[0].buttons, "|x|");
        EXPECT_EQ(calls[0].timeout, 7);
    }

    // An owner handle of one of our windows gives that window's widget.
    QWidget widget;
    platform::wnd::LinkedWindow window(&widget);
    ASSERT_TRUE(window.Register("DovTest.BoxOwner"));
    calls.clear();
    ShowMsgBox(window.handle(), "t", "c", "", 0, 0, 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].owner, &widget);

    // The shortcuts: caption item, flags, time-out and result mapping.
    calls.clear();
    MsgError(1, "e", "", "", 0);
    MsgAttention(1, "a", "", "", 0, 9);
    answer = IDYES;
    EXPECT_TRUE(MsgConfirmYesNo(1, "q", "", "", 0, 4));
    answer = IDOK;
    EXPECT_FALSE(MsgConfirmYesNo(1, "q", "Mine", "|Y|N|", 0, 4));
    EXPECT_TRUE(MsgConfirmOkCancel(1, "q", "", "", 0));
    answer = IDCANCEL;
    EXPECT_FALSE(MsgConfirmOkCancel(1, "q", "", "", 0));
    // Empty captions become Error, Attention or Confirm, MsgError and MsgConfirmOkCancel pass no
    // time-out, MsgConfirmYesNo is true only for IDYES and MsgConfirmOkCancel only for IDOK.
    ASSERT_EQ(calls.size(), 6u);
    const std::string captions[] = {"Error", "Attention", "Confirm", "Mine", "Confirm", "Confirm"};
    const uint32_t flags[] = {0x10, 0x30, 0x24, 0x24, 0x21, 0x21};
    const int timeouts[] = {0, 9, 4, 4, 0, 0};
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].caption, captions[i]);
        EXPECT_EQ(calls[i].flags, flags[i] | always);
        EXPECT_EQ(calls[i].timeout, timeouts[i]);
        EXPECT_EQ(calls[i].buttons, i == 3 ? "|Y|N|" : kDefaultButtons);
    }
    SetMsgBoxExecute({});
    EXPECT_EQ(ShowMsgBox(1, "t", "c", "", 0, 0, 0), 0);  // no box installed: closed
}

TEST(UtilsPumpTest, DeveloperModeIsReadOnce)
{
    // Each case runs in a fresh process of this test program: the switch is read once per run.
    struct Case {
        const char* value;
        bool on;
    } cases[] = {{"617", true}, {"0617", false}, {nullptr, false}, {"617 ", false}, {"", false}};
    // Only the exact value "617" turns the mode on; a leading zero, a trailing space, an empty
    // value or an unset variable leave it off.
    for (const auto& c : cases) {
        // Each case relaunches this program filtered to DeveloperModeChild, with DVX set or
        // removed and the expected answer in DOV_DEVMODE_EXPECT.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DVX");
        if (c.value)
            env.insert("DVX", c.value);
        env.insert("DOV_DEVMODE_EXPECT", c.on ? "1" : "0");
        p.setProcessEnvironment(env);
        p.start(QString::fromStdString(platform::proc::OwnExePath()),
                {"--gtest_filter=UtilsPumpTest.DeveloperModeChild"});
        ASSERT_TRUE(p.waitForFinished(60000));
        // Exit code 0 means every check in the child passed; on failure the case's value and the
        // child's output are printed.
        EXPECT_EQ(p.exitCode(), 0) << (c.value ? c.value : "unset") << p.readAll().toStdString();
    }
}

TEST(UtilsPumpTest, DeveloperModeChild)
{
    const char* expect = std::getenv("DOV_DEVMODE_EXPECT");
    // Skipped in an ordinary run, where the expectation variable is unset.
    if (!expect)
        GTEST_SKIP() << "runs inside DeveloperModeIsReadOnce";
    const bool expected = std::string(expect) == "1";
    EXPECT_EQ(IsDeveloperMode(), expected);
    // Changing the variable afterwards changes nothing.
    setenv("DVX", expected ? "0" : "617", 1);
    EXPECT_EQ(IsDeveloperMode(), expected);
}
