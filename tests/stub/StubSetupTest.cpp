// Extracting and running the engine inside the test process: the web setup download
// against a loopback server, the free-space question, and the engine's argument list.
#include "HttpTestServer.h"
#include "TestSupport.h"
#include "platform/NetworkState.h"
#include "platform/TempFolder.h"
#include "platform/WindowLink.h"
#include "stub/InetHTTP.h"
#include "stub/StubGlob.h"
#include "stub/StubMain.h"
#include "stub/StubSetup.h"
#include "stub/StubWin.h"
#include "platform/ErrorReport.h"
#include "stub/StubWorkDir.h"
#include "stub/utils/Utils.h"
#include "tools/mkpackage/PackageWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

namespace {

bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

int EngineRuns(const std::string& report)
{
    if (!Exists(report))
        return 0;
    const std::string text = testsupport::ReadFile(report);
    int n = 0;
    // Searching again from pos + 1 skips the newline just matched, so each match counts once:
    // "x\npid=1\ny\npid=2" gives 2. Only "pid=" lines that follow a newline are counted, so one at
    // the very start of the file is not.
    for (size_t pos = text.find("\npid="); pos != std::string::npos; pos = text.find("\npid=", pos + 1))
        ++n;
    return n;
}

// Each test gets a fresh temp folder, the fake engine's report path in FAKE_ENGINE_REPORT, a
// sped-up clock, a network check that always says connected, and a message-box hook that records
// each text and answers with m_answer. TearDown puts every hook back to its default, so later
// tests in the process see the normal behaviour.
class SetupRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cases unlink this file before they run, so EngineRuns counts only the current case's
        // engine starts.
        m_report = m_dir.file("report.txt");
        ::setenv("FAKE_ENGINE_REPORT", m_report.c_str(), 1);
        // The run's fixed pumped pauses pass 20 times faster; its waits for the engine and
        // the download still end on them.
        Utils::SetPerfTimeSource([] {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            // Real milliseconds are multiplied by 20, so 50 ms of wall time reads as 1000 ms to
            // the code under test.
            return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count() * 20);
        });
        platform::SetNetworkConnectedCheck([] { return true; });
        // No box is ever shown. Its text goes into m_boxes, and the answer is m_answer, which
        // stays IDYES unless a test changes it.
        Utils::SetMsgBoxExecute([this](QWidget*, const std::string& text, const std::string&, int, uint32_t,
                                       const std::string&) {
            m_boxes.push_back(text);
            return m_answer;
        });
        InetHTTP::LoadInternetLibrary();
        // An abort flag left set by an earlier test would stop every download in this one, so it
        // is cleared here along with the run state.
        InetHTTP::SetDownloadAbort(false);
        StubSetup::ResetRun();
        // Made with mode 0700, this is the folder the engine is extracted into by the tests that
        // pass m_work.
        m_work = m_dir.file("work");
        ::mkdir(m_work.c_str(), 0700);
    }
    void TearDown() override
    {
        // StubFileInfo points into m_own, which is destroyed with the fixture, so the global is
        // cleared before that happens.
        StubFileInfo = nullptr;
        Utils::SetMsgBoxExecute({});
        platform::SetNetworkConnectedCheck({});
        StubSetup::SetFreeBytesSource({});
        // The temp-drive environment and the work folders are reset because LowFreeSpace and the
        // escaping-error test change or create them.
        StubUtil::SetTempDriveEnvironment(StubUtil::DefaultTempDriveEnvironment());
        StubUtil::ResetWorkFolders();
        Utils::SetPerfTimeSource({});
        ::unsetenv("FAKE_ENGINE_REPORT");
    }

    // A setup file: a package around the fake engine whose web list carries the token.
    static std::string SetupFileBytes(const std::string& token)
    {
        mkpackage::Package p;
        p.stub = "SETUP-FILE";
        p.headerCount = 3;
        // The fourth argument is the token the setup file carries. A stub expecting "secret"
        // rejects a file built with any other token, which shows up as the "Bad Secret Token!"
        // box. A pinned size of 0 is stored here.
        p.webList = mkpackage::WebList("", "setup.bin", false, token, 0);
        mkpackage::File engine;
        // The text after '*' has the same form as the run-record tail that SplitRunRecord
        // separates in the EngineArguments test.
        engine.name = "engine* --delete-atom";
        engine.data = testsupport::ReadFile(testsupport::ToolPath("fakeengine"));
        p.items.push_back(mkpackage::FileItem(engine));
        // Only the first volume is returned. at(0) throws if the builder produced none.
        return mkpackage::BuildVolumes(p).at(0);
    }

    // A package of the fake engine alone, made the run's package.
    std::string EnginePackage()
    {
        mkpackage::Package p;
        p.stub = "STUB";
        mkpackage::File engine;
        engine.name = "engine*";
        engine.data = testsupport::ReadFile(testsupport::ToolPath("fakeengine"));
        p.items.push_back(mkpackage::FileItem(engine));
        const std::string package = m_dir.file("pkg");
        mkpackage::WritePackage(p, package);
        // The context has no stub arguments, so the engine gets only the arguments each test
        // passes to ExtractAndRunEngine.
        StubSetup::SetSetupContext({{}, package, false});
        return package;
    }

    // The stub's own package in web mode, pinning `digest` (none when empty).
    void MakeWebStub(const std::string& url, const std::string& digest, bool noLocalLookup = true,
                     int64_t pinnedSize = 1000)
    {
        mkpackage::Package p;
        p.stub = "STUB";
        p.headerCount = 3;
        p.webMode = 1;
        // With noLocalLookup true, the stub downloads from url and does not look for setup.bin
        // beside itself. An empty digest pins none, which the "no digest pinned" case expects to
        // be refused.
        p.webList = mkpackage::WebList(url, "setup.bin", noLocalLookup, "secret", pinnedSize, digest);
        m_stubPath = m_dir.file("stub");
        mkpackage::WritePackage(p, m_stubPath);
        // Each call replaces the previous TGFileInfo, and the next line points StubFileInfo at the
        // new one.
        m_own = std::make_unique<TGFileInfo>(m_stubPath);
        StubFileInfo = m_own.get();
        // The pinned-file cases expect exit code 4, the value this argument carries, so a run that
        // reaches the engine ends with it.
        StubSetup::SetSetupContext({{"--exit=4"}, m_stubPath, false});
    }

    testsupport::TempDir m_dir;
    std::string m_report, m_work, m_stubPath;
    std::unique_ptr<TGFileInfo> m_own;
    std::vector<std::string> m_boxes;
    // This is the value every captured message box returns. IDNO makes the code under test take
    // its refusal path.
    int m_answer = Utils::IDYES;
};

TEST_F(SetupRun, WebSetupIsDownloadedCheckedAndRunOnlyWhenItIsThePinnedFile)
{
    testsupport::HttpTestServer server;
    const std::string good = SetupFileBytes("secret");
    // This digest of the good bytes is what the "pinned file" case pins. The other cases pin
    // nothing, a different value, or the digest of a file with the wrong token.
    const std::string digest = mkpackage::Sha256Hex(good);
    const std::string otherToken = SetupFileBytes("other");
    struct Case {
        const char* name;
        testsupport::HttpTestServer::Route route;
        std::string pinned;
        int exitCode;
        // When set, this fragment must appear in the one box shown. Cases without it must show no
        // box at all.
        std::string boxPart;  // "" = no box
    } cases[] = {
        {"pinned file", {.body = good}, digest, 4, ""},
        {"no digest pinned", {.body = good}, "", kExitNotVerified, "pins no digest"},
        {"other digest", {.body = good}, std::string(64, 'a'), kExitNotVerified, "does not match"},
        {"pinned file, other token", {.body = otherToken}, mkpackage::Sha256Hex(otherToken), kExitNotVerified,
         "Bad Secret Token!"},
        {"404 page",
         {.status = 404, .reason = "Not Found", .body = "<html><head><title>404 Not Found</title></head></html>"},
         digest, kExitDownloadFailed, "404 File Not Found"},
        {"closed early", {.body = good, .closeAfter = 100}, digest, kExitDownloadFailed, "Error downloading file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(m_report.c_str());
        m_boxes.clear();
        StubSetup::ResetRun();
        // Each case gets its own URL path from its first letter and exit code: "pinned file" with
        // 4 is served under "/p4".
        const std::string path = std::string("/") + c.name[0] + std::to_string(c.exitCode);
        server.Serve(path + "/setup.bin", c.route);
        // The pinned size is the larger of the two setup files, so no case here hits the size
        // limit. Each failure comes from the check that case targets.
        MakeWebStub(server.Url(path), c.pinned, true, int64_t(std::max(good.size(), otherToken.size())));
        CreateProgBar();
        std::vector<int> maxima;
        int steps = 0;
        // Event 0 records a maximum and event 1 counts a step. Every case, including the 404 and
        // early close, must report both.
        ProgBar->Proc = [&](int event, int, int maximum, int, int, const std::string&) {
            if (event == 0)
                maxima.push_back(maximum);
            else if (event == 1)
                ++steps;
        };
        StubSetup::DownloadAndRunSetup(m_work, m_own->WebURL(), m_own->SetupFileName());
        EXPECT_EQ(StubSetup::ExitCode(), c.exitCode);
        // Only the fully verified case, which exits with 4, may start the engine.
        EXPECT_EQ(EngineRuns(m_report), c.exitCode == 4 ? 1 : 0);
        if (c.boxPart.empty()) {
            EXPECT_TRUE(m_boxes.empty());
        } else {
            ASSERT_EQ(m_boxes.size(), 1u);
            EXPECT_NE(m_boxes[0].find(c.boxPart), std::string::npos) << m_boxes[0];
        }
        // The download reported its progress, and the downloaded file is gone afterwards.
        EXPECT_GT(steps, 0);
        ASSERT_FALSE(maxima.empty());
        // The downloaded copy is deleted from the private temp folder whether the run succeeded or
        // was refused.
        EXPECT_FALSE(Exists(platform::temp::PrivateTempDir() + "/setup.bin"));
        // The lambda holds references to this iteration's locals, so the default callback is put
        // back before they go out of scope.
        ProgBar->Proc = ProgressCallback;
    }
}

TEST_F(SetupRun, SetupFileBesideTheStubIsUsedWithoutDownloadButStillChecked)
{
    testsupport::HttpTestServer server;
    const std::string good = SetupFileBytes("secret");
    for (const bool pinnedMatches : {true, false}) {
        SCOPED_TRACE(pinnedMatches);
        ::unlink(m_report.c_str());
        m_boxes.clear();
        StubSetup::ResetRun();
        // Passing false for noLocalLookup lets the stub use the setup.bin in its own folder. The
        // server path is never requested, as the check on the request count shows.
        MakeWebStub(server.Url("/nothing"), pinnedMatches ? mkpackage::Sha256Hex(good) : std::string(64, '0'), false);
        const std::string local = m_dir.file("setup.bin");
        testsupport::WriteFile(local, good);
        StubSetup::DownloadAndRunSetup(m_work, m_dir.path(), "setup.bin");
        EXPECT_EQ(server.RequestCount(), 0);
        EXPECT_TRUE(Exists(local));  // never deleted: it was not downloaded
        // The local file goes through the same digest check as a download, so a digest that does
        // not match it gives kExitNotVerified.
        EXPECT_EQ(StubSetup::ExitCode(), pinnedMatches ? 4 : kExitNotVerified);
        EXPECT_EQ(EngineRuns(m_report), pinnedMatches ? 1 : 0);
    }
}

TEST_F(SetupRun, WebDownloadStopsOnceMoreThanThePinnedSizeArrives)
{
    constexpr int64_t kPinned = 100000;
    testsupport::HttpTestServer server;
    // A body far larger than the pinned size, without using the disk's space.
    const std::string huge = m_dir.file("huge");
    {
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // ftruncate to 64 << 20 = 67,108,864 bytes gives the file its length without writing its
        // contents, far above kPinned's 100000.
        ASSERT_EQ(::ftruncate(fd, off_t(64) << 20), 0);
        ::close(fd);
    }
    const std::string chunked = testsupport::HttpTestServer::ChunkedResponse(32);
    struct Case {
        const char* name;
        testsupport::HttpTestServer::Route route;
        int64_t pinned;
        int exitCode;
        std::string boxPart;
    } cases[] = {
        {"no length", {.bodyFile = huge, .sendContentLength = false}, kPinned, kExitDownloadFailed,
         "larger than the expected 100000 bytes"},
        {"chunked", {.raw = chunked}, kPinned, kExitDownloadFailed, "larger than the expected 100000 bytes"},
        {"length over 2^31", {.bodyFile = huge, .contentLength = 3000000000}, kPinned, kExitDownloadFailed,
         "larger than the expected 100000 bytes"},
        {"length over 2^32", {.bodyFile = huge, .contentLength = 5000000000}, kPinned, kExitDownloadFailed,
         "larger than the expected 100000 bytes"},
        {"true length over the pinned one", {.bodyFile = huge}, kPinned, kExitDownloadFailed,
         "larger than the expected 100000 bytes"},
        {"one byte more than pinned", {.body = std::string(kPinned + 1, 'x')}, kPinned, kExitDownloadFailed,
         "larger than the expected 100000 bytes"},
        {"one byte more than pinned, no length", {.body = std::string(kPinned + 1, 'x'), .sendContentLength = false},
         kPinned, kExitDownloadFailed, "larger than the expected 100000 bytes"},
        {"no size pinned", {.bodyFile = huge}, 0, kExitNotVerified, "pins no size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(m_report.c_str());
        m_boxes.clear();
        StubSetup::ResetRun();
        // The case's index in the table names its path, so the first case is served under "/0".
        const std::string path = "/" + std::to_string(&c - cases);
        server.Serve(path + "/setup.bin", c.route);
        MakeWebStub(server.Url(path), std::string(64, 'a'), true, c.pinned);
        CreateProgBar();
        StubSetup::DownloadAndRunSetup(m_work, m_own->WebURL(), m_own->SetupFileName());
        EXPECT_EQ(StubSetup::ExitCode(), c.exitCode);
        EXPECT_EQ(EngineRuns(m_report), 0);
        ASSERT_EQ(m_boxes.size(), 1u);
        // "100000" in each expected message is kPinned as the user sees it.
        EXPECT_NE(m_boxes[0].find(c.boxPart), std::string::npos) << m_boxes[0];
        // Neither the setup file nor a part file of it is left.
        for (const auto& e : std::filesystem::directory_iterator(platform::temp::PrivateTempDir()))
            EXPECT_NE(e.path().filename().string().rfind("setup.bin", 0), 0u) << e.path();
        if (c.pinned == 0)
            EXPECT_EQ(server.RequestCount(path + "/setup.bin"), 0);
    }
}

TEST_F(SetupRun, DecliningTheDownloadQuestionRunsNothing)
{
    testsupport::HttpTestServer server;
    mkpackage::Package p;
    p.stub = "STUB";
    p.headerCount = 3;
    p.webMode = 1;
    p.askBeforeDownload = 1;
    // The pinned size of 2,097,152 bytes is what the question box shows as "Size: 2.00 MB".
    p.webList = mkpackage::WebList(server.Url("/d"), "setup.bin", true, "secret", 2097152, std::string(64, 'a'));
    m_stubPath = m_dir.file("askstub");
    mkpackage::WritePackage(p, m_stubPath);
    m_own = std::make_unique<TGFileInfo>(m_stubPath);
    StubFileInfo = m_own.get();
    StubSetup::SetSetupContext({{}, m_stubPath, false});
    // Declining the question must end the run with kExitDeclined, before any request reaches the
    // server.
    m_answer = Utils::IDNO;
    StubSetup::DownloadAndRunSetup(m_work, server.Url("/d"), "setup.bin");
    EXPECT_EQ(StubSetup::ExitCode(), kExitDeclined);
    ASSERT_EQ(m_boxes.size(), 1u);  // the question only: a refusal is not reported
    EXPECT_NE(m_boxes[0].find("Size: 2.00 MB"), std::string::npos) << m_boxes[0];
    EXPECT_EQ(server.RequestCount(), 0);
}

TEST_F(SetupRun, AnErrorEscapingTheWorkStillRemovesTheFolderAndEndsTheRun)
{
    mkpackage::Package p;
    p.stub = "STUB";
    p.headerCount = 3;
    mkpackage::File engine;
    engine.name = "engine* --delete-atom";
    engine.data = testsupport::ReadFile(testsupport::ToolPath("fakeengine"));
    p.items.push_back(mkpackage::FileItem(engine));
    m_stubPath = m_dir.file("stub");
    mkpackage::WritePackage(p, m_stubPath);
    m_own = std::make_unique<TGFileInfo>(m_stubPath);
    StubFileInfo = m_own.get();
    StubSetup::SetSetupContext({{}, m_stubPath, false});
    // Every free-space query throws, so the error escapes from inside the run and does not come
    // back as a result.
    StubSetup::SetFreeBytesSource([](const std::string&) -> double { throw std::runtime_error("no answer"); });
    StubWin::ResetWindowState();
    // The work folder is fetched before the run so the test can check afterwards that it was
    // removed.
    const std::string work = StubUtil::GetTempSetupDir();
    ASSERT_FALSE(work.empty());

    // Guarded catches the exception and reports its text, which the next line reads back.
    platform::Guarded(nullptr, [] { StubSetup::OnStartTimer(); });
    EXPECT_EQ(testsupport::ReportedErrors(), std::vector<std::string>{"no answer"});
    testsupport::ReportedErrors().clear();
    EXPECT_FALSE(StubSetup::IsBusy());
    EXPECT_TRUE(StubWin::QuitPosted());  // the window's loop ends instead of waiting for ever
    EXPECT_EQ(StubSetup::ExitCode(), kExitUnexpected);
    EXPECT_FALSE(Exists(work));
    EXPECT_EQ(EngineRuns(m_report), 0);
    // This clears the posted quit so it cannot reach tests that run later in the process.
    StubWin::ResetWindowState();
}

TEST_F(SetupRun, LowFreeSpaceIsReportedBeforeExtraction)
{
    const std::string package = EnginePackage();
    // An empty environment leaves no other drive to suggest, so the only choice is the question in
    // the box.
    StubUtil::SetTempDriveEnvironment({});  // no other place to move to
    StubSetup::SetFreeBytesSource([](const std::string&) { return 1000.0; });

    m_answer = Utils::IDNO;
    EXPECT_FALSE(StubSetup::ExtractAndRunEngine(m_work, package, "", {}, true));
    EXPECT_EQ(StubSetup::ExitCode(), kExitNoRoom);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_NE(m_boxes[0].find("Limited Free Space"), std::string::npos) << m_boxes[0];
    // The 1000 free bytes reported by the source appear in the box as "0.001 MB".
    EXPECT_NE(m_boxes[0].find("0.001 MB"), std::string::npos) << m_boxes[0];
    EXPECT_FALSE(Exists(m_work + "/engine"));  // nothing extracted
    EXPECT_EQ(EngineRuns(m_report), 0);

    // With enough room nobody is asked.
    m_boxes.clear();
    StubSetup::ResetRun();
    StubSetup::SetFreeBytesSource([](const std::string&) { return 1e12; });
    // With 1e12 bytes free, no question is asked. The engine is extracted, runs with
    // "--delete-atom", exits 0, and the call returns true.
    EXPECT_TRUE(StubSetup::ExtractAndRunEngine(m_work, package, "", {"--delete-atom"}, true));
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(StubSetup::ExitCode(), 0);
    EXPECT_EQ(EngineRuns(m_report), 1);
}

// Without the handshake atom nothing can tell that the installation succeeded: an atom
// table that cannot take it makes the run a failure, whatever the engine does.
TEST_F(SetupRun, AnAtomThatCouldNotBeAddedIsNoSuccess)
{
    const std::string package = EnginePackage();
    StubSetup::SetFreeBytesSource([](const std::string&) { return 1e12; });

    // A plain file where the atom table's folder belongs.
    const std::string atoms = platform::wnd::RuntimeDir() + "/atoms";
    std::filesystem::remove_all(atoms);
    testsupport::WriteFile(atoms, "not a folder");
    // Restore deletes the planted file when the test ends, so later tests get a usable atom table.
    struct Restore {
        std::string path;
        ~Restore() { std::filesystem::remove(path); }
    } restore{atoms};
    // The engine runs with and without "--delete-atom". Both calls must return false, and the
    // engine's exit code 0 is still recorded, giving two runs in the report.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--delete-atom"}}) {
        StubSetup::ResetRun();
        EXPECT_FALSE(StubSetup::ExtractAndRunEngine(m_work, package, "", args, true)) << args.size();
        EXPECT_EQ(StubSetup::ExitCode(), 0);  // the engine's own code is still passed on
    }
    EXPECT_EQ(EngineRuns(m_report), 2);
}

TEST(EngineArguments, BuiltFromTheStubsArgumentsAndTheRunRecord)
{
    struct Case {
        std::vector<std::string> stubArgs;
        std::string tail;
        bool agent;
        std::vector<std::string> expected;
    } cases[] = {
        {{}, "", false, {"/TH_ID=_7", "/OriginExe=/m/setup"}},
        {{"/S"}, "/x  /y=\"a b\"", false, {"/S", "/x", "/y=a b", "/TH_ID=_7", "/OriginExe=/m/setup"}},
        // A CD copy: the first stub's origin reaches the engine, the stub's switches do not,
        // however many "/" their paths hold.
        {{"/spancdlvl=2", "/SpanDiskFName1=/media/cd/My Setup.001", "/OriginExe=/media/cd/My Setup"},
         "",
         false,
         {"/OriginExe=/media/cd/My Setup", "/TH_ID=_7"}},
        {{"/hide"}, "", true, {"/hide", "/TH_ID=_7", "/OriginExe=/m/setup", "/AutoUpdateProg"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StubSetup::BuildEngineArguments(c.stubArgs, c.tail, "_7", "/m/setup", c.agent), c.expected);

    std::string name, tail;
    // Spaces around both parts are trimmed, and the '*' separates the name from the tail.
    StubSetup::SplitRunRecord(" inst/engine *  /S /Q ", name, tail);
    EXPECT_EQ(name, "inst/engine");
    EXPECT_EQ(tail, "/S /Q");
    // Without a '*', the whole text is the name and the tail is empty.
    StubSetup::SplitRunRecord("engine", name, tail);
    EXPECT_EQ(name, "engine");
    EXPECT_EQ(tail, "");
}

TEST(StubRoles, DecidedFromWindowAgentFlagsAndCdLevel)
{
    using StubMain::TStubRole;
    struct Case {
        StubMain::TRoleInput in;
        TStubRole role;
    } cases[] = {
        {{true, true, false, false}, TStubRole::None},  // second start (switches still go on)
        {{false, true, false, false}, TStubRole::CreateX},
        {{false, false, true, false}, TStubRole::RunX},
        {{false, false, false, true}, TStubRole::CdCopy},
        {{false, false, false, false}, TStubRole::Setup},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StubMain::DecideRole(c.in), c.role);
    // An empty or non-numeric level reads as 1.
    EXPECT_EQ(StubMain::CdSpanLevel(""), 1);
    EXPECT_EQ(StubMain::CdSpanLevel("x"), 1);
    EXPECT_EQ(StubMain::CdSpanLevel("2"), 2);
    // For an agent, the class name is ".AutoUpdate." followed by the file name without its folder
    // and extension. Otherwise the path is used unchanged.
    EXPECT_EQ(StubMain::ClassNameFor("/opt/app/agent.bin", true), ".AutoUpdate.agent");
    EXPECT_EQ(StubMain::ClassNameFor("/opt/app/setup.bin", false), "/opt/app/setup.bin");
    // An explicit level is replaced, so the copy never copies itself again.
    EXPECT_EQ(StubMain::CdCopyArguments({"/SpanCdLvl=1", "/q", "/OriginExe=/x"}, "/cd/setup"),
              (std::vector<std::string>{"/q", "/SpanCdLvl=2", "/SpanDiskFName1=/cd/setup.001", "/OriginExe=/cd/setup"}));
}

TEST(StubCopies, WrittenThroughAFreshNameExecutableWithTheGivenTime)
{
    testsupport::TempDir dir;
    const std::string dest = dir.file("X_agent");
    testsupport::WriteFile(dest, "old");
    // An existing file is replaced, the exact mode 0755 is set, and the modification time becomes
    // 1000000000 seconds.
    ASSERT_TRUE(StubMain::WriteFileAtomically(dest, "new bytes", 0755, 1000000000));
    struct stat st;
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    EXPECT_EQ(testsupport::ReadFile(dest), "new bytes");
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(st.st_mtime, 1000000000);
    // A planted link at the destination is replaced, never written through.
    const std::string victim = dir.file("victim");
    testsupport::WriteFile(victim, "keep");
    const std::string linked = dir.file("Y_setup");
    ASSERT_EQ(::symlink(victim.c_str(), linked.c_str()), 0);
    // The link itself is replaced by a regular file, and the victim it pointed to keeps its
    // contents.
    ASSERT_TRUE(StubMain::WriteFileAtomically(linked, "copy", 0700, 1000000000));
    EXPECT_EQ(testsupport::ReadFile(victim), "keep");
    ASSERT_EQ(::lstat(linked.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

}  // namespace
