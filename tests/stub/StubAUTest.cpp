/*
 * Tests StubAU's decision helpers one at a time: when a probe or a re-ask falls due, how test mode
 * is read from the registry, the valid-versions list, the download size check, the order of checks
 * in GetOkToPerformAU, and the location and file-name helpers. The Agent fixture extends
 * AgentFolder with injected sources for the tick count and connectivity, an HTTP timeout override
 * and a debug log file. Its destructor removes these again, deletes the registry key and resets
 * the global flags. Each case writes the original and info settings, sets globals, calls one
 * function, and compares the result and often the debug log's texts.
 */
#include "stub/StubAU.h"

#include "AgentFolder.h"
#include "HttpTestServer.h"
#include "platform/NetworkState.h"
#include "platform/RegistryStore.h"
#include "stub/InetHTTP.h"
#include "stub/StubGlob.h"
#include "stub/StubOptions.h"
#include "stub/utils/UtilsPump.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

using namespace StubAU;
using namespace std::string_literals;

namespace {

// The agent folder plus a fake tick count, the test-mode registry values, a local HTTP server
// with the connection check forced, and a debug-log recorder.
class Agent : public stubtest::AgentFolder {
public:
    Agent()
    {
        // The fake tick is in milliseconds. The test-mode test adds 29000 for 29 seconds.
        Utils::SetPerfTimeSource([this] { return int64_t(tick); });
        platform::SetNetworkConnectedCheck([this] { return connected; });
        // Zero, set in the destructor, removes the override.
        InetHTTP::SetTimeoutOverride(5000);
        DebugLogOn = true;
        StubGlob::SetDebugLogFileName(file("debug.log"));
        // Every Agent starts from the same globals, whatever an earlier case left behind.
        Reset();
    }
    ~Agent()
    {
        Utils::SetPerfTimeSource({});
        platform::SetNetworkConnectedCheck({});
        InetHTTP::SetTimeoutOverride(0);
        DebugLogOn = false;
        StubGlob::SetDebugLogFileName("");
        // Removes the values written by SetRegistry so they cannot leak into later tests.
        platform::registry::DefaultStore().DeleteKeyTree(platform::registry::HKEY_CURRENT_USER, kKey);
        Reset();
    }
    // These are the globals that GetShotTimeStatus and CheckTestMode read or write.
    static void Reset()
    {
        TestMode = false;
        TestModeURL.clear();
        LastTestModeCheck = 0;
        ProbeNow = false;
        ProbeNowMode = 0;
        ShotTimeStatus = 0;
    }
    // The texts of the debug log's lines, without their time, thread and indent.
    std::vector<std::string> LogTexts() const
    {
        std::vector<std::string> texts;
        const std::string log = testsupport::ReadFile(file("debug.log"));
        // Lines are split on CRLF. A log ending in CRLF yields no empty last entry, because pos
        // then equals the size and the loop stops.
        for (size_t pos = 0; pos < log.size();) {
            const size_t end = log.find("\r\n", pos);
            const std::string line = log.substr(pos, end - pos);
            // The search starts at column 18 to pass the time at the start of each line, so the
            // first digit run found is the thread id.
            const size_t tid = line.find_first_of("0123456789", 18);
            // The text begins after the thread id's digits plus the indent's width. A line too
            // short for that yields an empty text.
            const size_t text = line.find_first_not_of("0123456789", tid) + LogIndent.size();
            texts.push_back(text < line.size() ? line.substr(text) : std::string());
            pos = end == std::string::npos ? log.size() : end + 2;
        }
        return texts;
    }
    static void SetRegistry(const std::string& name, const std::string& value)
    {
        // The value is stored as REG_SZ with its terminating NUL included.
        platform::registry::DefaultStore().SetValue(platform::registry::HKEY_CURRENT_USER, kKey, name,
                                                    platform::registry::REG_SZ, value + '\0', true);
    }

    static constexpr const char* kKey = "Software\\Orvello\\Pakvin\\AutoUpdate";
    uint64_t tick = 1000000;
    bool connected = true;
    testsupport::HttpTestServer server;
};

}  // namespace

// A result of 1 means due, 0 means not due and 2 means the one probe per run. With interval 86400,
// a last probe 86400 s ago is due but 86399 s ago is not, so the elapsed time must reach the
// interval. Test mode replaces positive intervals with five seconds but keeps 0 and -1. ProbeNow
// forces 1, even when probing is stopped or set to never, and the call clears it. Overflowing
// values give 0.
TEST(StubAUTest, ProbeFallsDueWhenItsIntervalHasPassed)
{
    const int64_t now = 3918758400;
    struct Case {
        const char* name;
        std::string interval;  // "ProbeSecondsInterval" text, "-" for none
        int64_t last;
        bool testMode, enabled, probeNow;
        int want;
    } cases[] = {
        {"a day has passed", "86400", now - 86400, false, true, false, 1},
        {"a second short of a day", "86400", now - 86399, false, true, false, 0},
        {"one probe per run", "0", 0, false, true, false, 2},
        {"no settings file", "-", 0, false, true, false, 2},
        {"one probe per run, last probe in the future", "0", now + 10, false, true, false, 0},
        {"never", "-1", 0, false, true, false, 0},
        {"never, but asked for", "-1", 0, false, true, true, 1},
        {"asked for before it is due", "86400", now, false, true, true, 1},
        {"test mode probes every five seconds", "3600", now - 5, true, true, false, 1},
        {"test mode, four seconds", "3600", now - 4, true, true, false, 0},
        {"test mode keeps one probe per run", "0", now - 5, true, true, false, 2},
        {"test mode keeps never", "-1", 0, true, true, false, 0},
        {"probing stopped", "0", 0, false, false, false, 0},
        {"probing stopped, but asked for", "-1", 0, false, false, true, 1},
        {"interval past the 64-bit range", "9223372036854775807", now, false, true, false, 0},
        {"time past the 64-bit range", "1", INT64_MAX, false, true, false, 0},
        {"an unreadable interval reads 0", "abc", 0, false, true, false, 2},
    };
    for (const auto& c : cases) {
        Agent agent;
        agent.nowSeconds = now;
        std::string text = "[OriginalSetup]\r\nProbeSecondsLast=" + std::to_string(c.last) + "\r\n";
        // A missing interval key gives 2, like an interval of 0.
        if (std::string(c.interval) != "-")
            text += "ProbeSecondsInterval=" + c.interval + "\r\n";
        agent.writeOriginal(text);
        TestMode = c.testMode;
        StubUtil::SetProbeEnabled(c.enabled);
        ProbeNow = c.probeNow;
        // -1 is a value no case expects, so the check below proves that the call stored its
        // result.
        ShotTimeStatus = -1;
        EXPECT_EQ(GetShotTimeStatus(), c.want) << c.name;
        EXPECT_EQ(ShotTimeStatus, c.want) << c.name;
        EXPECT_FALSE(ProbeNow) << c.name;
    }
}

// When probing is stopped, GetShotTimeStatus answers 0 without reading the update file names. An
// asked-for probe reads them and answers 1.
TEST(StubAUTest, StoppedProbingDoesNotReadTheSettingsFile)
{
    Agent agent;
    int reads = 0;
    StubUtil::SetUpdateFileNamesSource([&] {
        ++reads;
        return StubUtil::TUpdateFileNames{"app.upd.info", "app.original"};
    });
    StubUtil::SetProbeEnabled(false);
    EXPECT_EQ(GetShotTimeStatus(), 0);
    EXPECT_EQ(reads, 0);
    ProbeNow = true;
    EXPECT_EQ(GetShotTimeStatus(), 1);
    EXPECT_GT(reads, 0);
}

// A re-ask is due only when the interval is positive and more than the interval has passed: 3601 s
// against 3600 is due, but 3600 s is not. In the last case now minus last does not fit in 64 bits,
// yet the test expects it to count as passed.
TEST(StubAUTest, ReAskFallsDueOnlyWithAPositiveIntervalThatFits)
{
    const int64_t now = 3918758400;
    struct Case {
        int64_t interval, last;
        bool want;
    } cases[] = {
        {3600, now - 3601, true}, {3600, now - 3600, false}, {0, 0, false},
        {-5, 0, false},           {INT64_MAX, now, false},   {INT64_MAX, INT64_MIN + 1, true},
    };
    for (const auto& c : cases) {
        Agent agent;
        agent.nowSeconds = now;
        agent.writeOriginal("[OriginalSetup]\r\nReAskSecondsInterval=" + std::to_string(c.interval)
                            + "\r\nReAskSecondsLast=" + std::to_string(c.last) + "\r\n");
        EXPECT_EQ(IsReAskDue(), c.want) << c.interval << " " << c.last;
    }
}

// Test mode holds only when TestMode is "1" and TestModeDate equals the current day's text
// exactly, month case included. TestModeURL is read even when test mode does not hold.
TEST(StubAUTest, TestModeHoldsOnlyOnItsDateAndIsReadAgainOnlyWhenForcedOrAfterThirtySeconds)
{
    Agent agent;
    agent.nowSeconds = 3918758400 + 3600;  // 05-MAR-2024 01:00
    Agent::SetRegistry("TestMode", "1");
    Agent::SetRegistry("TestModeDate", "04-MAR-2024");
    Agent::SetRegistry("TestModeURL", "/srv/updates");
    EXPECT_FALSE(CheckTestMode(true));
    EXPECT_EQ(TestModeURL, "/srv/updates");

    Agent::SetRegistry("TestModeDate", "05-MAR-2024");
    EXPECT_TRUE(CheckTestMode(true));
    Agent::SetRegistry("TestModeDate", "05-mar-2024");  // the comparison is exact
    EXPECT_FALSE(CheckTestMode(true));
    Agent::SetRegistry("TestModeDate", "05-MAR-2024");
    Agent::SetRegistry("TestMode", "2");
    EXPECT_FALSE(CheckTestMode(true));

    Agent::SetRegistry("TestMode", "1");
    EXPECT_TRUE(CheckTestMode(true));
    // Unforced calls read again only when more than 30 s passed since the previous call of any kind.
    Agent::SetRegistry("TestMode", "0");
    agent.tick += 29000;
    EXPECT_TRUE(CheckTestMode(false));
    for (int i = 0; i < 60; ++i) {  // the one-second tick never gets that far
        agent.tick += 1000;
        EXPECT_TRUE(CheckTestMode(false));
    }
    agent.tick += 30000;
    EXPECT_TRUE(CheckTestMode(false));
    agent.tick += 30001;
    EXPECT_FALSE(CheckTestMode(false));
    // The mark holds the low 32 bits of the tick.
    EXPECT_EQ(LastTestModeCheck, uint32_t(agent.tick));

    // Across the wrap of the 32-bit tick count.
    Agent::SetRegistry("TestMode", "1");
    // 0xFFFFFFF0 plus 20000 wraps in 32 bits, and the unsigned difference still comes to 20000, so
    // no read happens.
    agent.tick = 0xFFFFFFF0u;
    EXPECT_TRUE(CheckTestMode(false));
    Agent::SetRegistry("TestMode", "0");
    agent.tick = 0xFFFFFFF0ull + 20000;  // 20 s later, past the wrap
    EXPECT_TRUE(CheckTestMode(false));
    agent.tick += 30001;
    EXPECT_FALSE(CheckTestMode(false));
}

// The list is split on commas and each entry is compared with the installed version as written. "
// 4" matches nothing and "34" does not match 3. An empty list accepts every version, and the empty
// entries in ",5," do not keep 5 from matching.
TEST(StubAUTest, ValidVersionsAreAnExactListSearch)
{
    struct Case {
        std::string list;
        int installed;
        bool want;
    } cases[] = {
        {"", 9, true},     {"3,4", 3, true},   {"3,4", 4, true},   {"3, 4", 3, true}, {"3, 4", 4, false},
        {"34", 3, false},  {"3,4", 34, false}, {"-1,2", -1, true}, {"4,6", 5, false}, {",5,", 5, true},
    };
    for (const auto& c : cases) {
        Agent agent;
        agent.writeOriginal("[OriginalSetup]\r\nVersionOriginal=" + std::to_string(c.installed) + "\r\n");
        agent.writeInfo("[NewSetup]\r\nValidVersions=" + c.list + "\r\n");
        EXPECT_EQ(IsValidVersion(), c.want) << "'" << c.list << "' " << c.installed;
    }
}

// A size within 99 bytes of SizeOfUpdateFile passes: 1000 against 1099 passes, but 1000 against
// 900 fails. A folder location is checked on disk first. An address is asked over HTTP only when
// connected and outside test mode. A missing file announced as 0 passes, and the name ".." cuts to
// nothing, which fails.
TEST(StubAUTest, DownloadSizeLooksInTheFolderFirstAndOverHttpOnlyOutsideTestMode)
{
    Agent agent;
    testsupport::WriteFile(agent.file("pkg"), std::string(1000, 'x'));
    testsupport::WriteFile(agent.file("news.txt"), std::string(50, 'x'));
    // Each body is one byte, so the size compared over HTTP is the announced length.
    agent.server.Serve("/u/pkg", {.body = "x", .contentLength = 1000099});
    agent.server.Serve("/u/big", {.body = "x", .contentLength = 1000100});
    const std::string url = agent.server.Url("/u");

    struct Case {
        const char* name;
        std::string info, location, updateName, informName;
        bool testMode, connected;
        bool want;
        bool asksHttp;
    } cases[] = {
        {"folder, exact", "SizeOfUpdateFile=1000", agent.path(), "pkg", "", false, true, true, false},
        {"folder, 99 bytes off", "SizeOfUpdateFile=1099", agent.path(), "pkg", "", false, true, true, false},
        {"folder, 100 bytes off", "SizeOfUpdateFile=900", agent.path(), "pkg", "", false, true, false, false},
        {"folder with a trailing separator", "SizeOfUpdateFile=1000", agent.path() + "/", "pkg", "", false, true,
         true, false},
        {"a name with folder parts is cut to its file name", "SizeOfUpdateFile=1000", agent.path(), "../x/pkg", "",
         false, true, true, false},
        {"a missing file announced as 0 passes", "SizeOfUpdateFile=0", agent.path(), "none", "", false, true, true,
         false},
        {"inform offers check the inform file", "SizeOfUpdateFile=1000\r\n[General]\r\nAutoInform=1\r\n"
                                                "[AutoInform]\r\nSizeOfInformFile=50",
         agent.path(), "pkg", "news.txt", false, true, true, false},
        {"http within 100 bytes", "SizeOfUpdateFile=1000000", url, "pkg", "", false, true, true, true},
        {"http 100 bytes off", "SizeOfUpdateFile=1000000", url, "big", "", false, true, false, true},
        {"http, no connection", "SizeOfUpdateFile=1000000", url, "pkg", "", false, false, false, false},
        {"test mode never asks http", "SizeOfUpdateFile=1000000", url, "pkg", "", true, true, false, false},
        {"'..' is no file name", "SizeOfUpdateFile=1000", agent.path(), "..", "", false, true, false, false},
    };
    for (const auto& c : cases) {
        agent.writeInfo("[NewSetup]\r\n" + c.info + "\r\n");
        const int before = agent.server.RequestCount();
        agent.connected = c.connected;
        TestMode = c.testMode;
        // Pointing test mode at a missing folder makes the test-mode row fail instead of finding
        // the files.
        TestModeURL = "/nonexistent-test-folder";
        EXPECT_EQ(CheckDownloadSize(c.location, c.updateName, c.informName), c.want) << c.name;
        EXPECT_EQ(agent.server.RequestCount() > before, c.asksHttp) << c.name;
    }
    // Test mode takes its folder instead of the location.
    TestMode = true;
    // In test mode the folder in TestModeURL replaces the address given, so the file on disk is
    // found.
    TestModeURL = agent.path();
    agent.writeInfo("[NewSetup]\r\nSizeOfUpdateFile=1000\r\n");
    EXPECT_TRUE(CheckDownloadSize(url, "pkg", ""));

    // A mismatch says what was compared; an address is logged without its user part.
    std::filesystem::remove(agent.file("debug.log"));
    TestMode = false;
    agent.writeInfo("[NewSetup]\r\nSizeOfUpdateFile=500\r\n");
    const std::string withUser = "http://user:secret@" + agent.server.HostPort() + "/u";
    EXPECT_FALSE(CheckDownloadSize(withUser, "pkg", ""));
    EXPECT_EQ(agent.LogTexts(),
              (std::vector<std::string>{"  InfoSize=500", "  HttpSize=1000099", "  URL=" + url + "/pkg"}));
}

// NameOfUpdateFile "../app" is cut to "app". Downloading it into the agent folder leaves the
// original and info settings at their values.
TEST(StubAUTest, ADownloadNamedLikeTheSettingsLeavesThemAlone)
{
    Agent agent;
    // Clearing the fake tick lets the download's waits see real time pass.
    Utils::SetPerfTimeSource({});  // the download's pumped waits run on the real clock
    agent.writeOriginal("[OriginalSetup]\r\nVersionOriginal=5\r\n");
    agent.writeInfo("[NewSetup]\r\nNameOfUpdateFile=../app\r\nVersionNew=6\r\n");
    agent.server.Serve("/u/app", {.body = std::string(300, 'p')});
    const std::string name = SafeFileNamePart(StubUtil::ReadInfoNameOfUpdateFile());
    ASSERT_EQ(name, "app");
    std::string data, error;
    InetHTTP::HTTP_DownloadFile(nullptr, agent.server.Url("/u/app"), StubUtil::GetAgentFolder() + name, data, nullptr,
                                error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(testsupport::ReadFile(agent.file("app")), std::string(300, 'p'));
    EXPECT_EQ(StubUtil::ReadOrigVersionOriginal(), 5);
    EXPECT_EQ(StubUtil::ReadInfoVersionNew(), 6);
}

// The checks run in order: no info file, a missing or -1 original version, and the same stamp as
// the local one (unless probe mode 1 or a re-ask that is due). Then come a version that is not
// higher, a list of valid versions without the installed one, and a size mismatch; only after all
// of them comes auOK. 4294967295 reads as -1, so it is not higher than 5. The last log line names
// the state and its text.
TEST(StubAUTest, TheDecisionStopsAtTheFirstFailedCheck)
{
    const int64_t now = 3918758400;
    struct Case {
        std::string original, info;
        bool obtained;
        int probeNowMode;
        int want;
    } cases[] = {
        {"VersionOriginal=5", "VersionNew=6", false, 0, auNoInfo},
        {"", "VersionNew=6", true, 0, auNoOriginal},
        {"VersionOriginal=-1", "VersionNew=6", true, 0, auNoOriginal},
        {"VersionOriginal=5\r\nStamp=7", "VersionNew=6\r\nStamp=7", true, 0, auTooEarly},
        {"VersionOriginal=5\r\nStamp=7", "VersionNew=6\r\nStamp=7", true, 1, auOK},
        {"VersionOriginal=5\r\nStamp=7\r\nReAskSecondsInterval=60\r\nReAskSecondsLast=" + std::to_string(now - 61),
         "VersionNew=6\r\nStamp=7", true, 0, auOK},
        {"VersionOriginal=5", "VersionNew=5\r\nStamp=1", true, 0, auNotHigher},
        {"VersionOriginal=5", "VersionNew=4294967295\r\nStamp=1", true, 0, auNotHigher},  // -1 as 32 bits
        {"VersionOriginal=5", "VersionNew=6\r\nStamp=1\r\nValidVersions=4,6", true, 0, auWrongVersion},
        {"VersionOriginal=4", "VersionNew=6\r\nStamp=1\r\nValidVersions=3, 4", true, 0, auWrongVersion},
        {"VersionOriginal=5", "VersionNew=6\r\nStamp=1\r\nValidVersions=5\r\nSizeOfUpdateFile=500", true, 0,
         auSizeMismatch},
        {"VersionOriginal=5", "VersionNew=6\r\nStamp=1\r\nValidVersions=5", true, 0, auOK},
    };
    for (const auto& c : cases) {
        Agent agent;
        agent.nowSeconds = now;
        agent.writeOriginal("[OriginalSetup]\r\n" + c.original + "\r\n");
        agent.writeInfo("[NewSetup]\r\nDownloadURL_UPDATE=" + agent.path() + "\r\nNameOfUpdateFile=pkg\r\n" + c.info
                        + "\r\n");
        ProbeNowMode = c.probeNowMode;
        int state = -1;
        std::string text;
        EXPECT_EQ(GetOkToPerformAU(c.obtained, state, text), c.want == auOK) << c.original << " / " << c.info;
        EXPECT_EQ(state, c.want) << c.original << " / " << c.info;
        EXPECT_EQ(text, GetOkStateText(c.want));
        ASSERT_FALSE(agent.LogTexts().empty());
        // The state is logged as a number followed by the same text GetOkStateText returns.
        EXPECT_EQ(agent.LogTexts().back(), "GetOkToPerformAU = " + std::to_string(c.want) + " - " + text);
    }
    EXPECT_EQ(GetOkStateText(auNoInfo), "Error downloading .INFO file");
    EXPECT_EQ(GetOkStateText(auNotHigher), "New version is not higher then old version");
    EXPECT_EQ(GetOkStateText(auWrongVersion), "\"Valid for version\" mismatch");
    EXPECT_EQ(GetOkStateText(auOK), "OK");
}

// Local locations are absolute Unix paths, UNC paths and drive-letter paths. Relative names, empty
// text, a single-slash "http:/" and any text containing "://" are not.
TEST(StubAUTest, LocationsAndNames)
{
    struct Loc {
        std::string location;
        bool local;
    } locations[] = {
        {"/srv/upd", true},        {"\\\\server\\share", true}, {"C:\\x", true},    {"c:", true},
        {"http://h/x", false},     {"https://h/x", false},      {"http:/h/x", false}, {"upd", false},
        {"", false},               {"/a://b", false},
    };
    for (const auto& c : locations)
        EXPECT_EQ(IsLocalLocation(c.location), c.local) << c.location;

    // Only the part after the last '/', '\' or drive colon is kept. ".", ".." and a trailing
    // separator give an empty name.
    struct Name {
        std::string name, want;
    } names[] = {
        {"pkg", "pkg"}, {"../x/pkg", "pkg"}, {"..\\x\\pkg", "pkg"}, {"C:pkg", "pkg"}, {"/etc/passwd", "passwd"},
        {"", ""},       {".", ""},           {"..", ""},            {"x/..", ""},      {"dir/", ""},
    };
    for (const auto& c : names)
        EXPECT_EQ(SafeFileNamePart(c.name), c.want) << c.name;

    // Only a user part between "://" and the host is removed. An '@' in the path is kept, and an
    // address inside other text is still found.
    struct Redact {
        std::string in, want;
    } redactions[] = {
        {"https://user:pw@h/u/pkg", "https://h/u/pkg"},
        {"http://h/u/a@b", "http://h/u/a@b"},
        {"http://u@h", "http://h"},
        {"/srv/a@b", "/srv/a@b"},
        // Download log lines carry the address inside other text.
        {" status 200, size 5  https://u:pw@h/x", " status 200, size 5  https://h/x"},
        {"https://u:pw@h --- File Not Found !", "https://h --- File Not Found !"},
    };
    for (const auto& c : redactions)
        EXPECT_EQ(RedactLocation(c.in), c.want) << c.in;
}
