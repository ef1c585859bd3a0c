// The Stub program end to end: packages written by the package writer around the fake
// engine (tools/fakeengine), run as real processes.
#include "HttpTestServer.h"
#include "TestSupport.h"
#include "platform/GlobalAtoms.h"
#include "platform/Process.h"
#include "platform/TempFolder.h"
#include "platform/WindowLink.h"
#include "stub/StubWorkDir.h"
#include "tools/mkpackage/PackageWriter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>

using namespace std::chrono_literals;

namespace {

std::string StubProgram() { return testsupport::ToolPath("Stub"); }

bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The report lines of the fake engine ("arg=...", "pid=...", ...), all runs appended.
std::vector<std::string> ReportLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream in(Exists(path) ? testsupport::ReadFile(path) : std::string());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> Values(const std::vector<std::string>& lines, const std::string& key)
{
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind(key + "=", 0) == 0)
            out.push_back(l.substr(key.size() + 1));
    return out;
}

mkpackage::File EngineFile(const std::string& name)
{
    mkpackage::File f;
    f.name = name;
    f.data = testsupport::ReadFile(testsupport::ToolPath("fakeengine"));
    return f;
}

class StubRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_report = m_dir.file("report.txt");
        ::setenv("FAKE_ENGINE_REPORT", m_report.c_str(), 1);
        // The program's fixed pauses (around the extraction and the engine) pass 20 times
        // faster; the runs still end on the engine's exit.
        ::setenv("DOVRANE_STUB_TIME_SCALE", "20", 1);
    }
    void TearDown() override
    {
        ::unsetenv("FAKE_ENGINE_REPORT");
        ::unsetenv("DOVRANE_STUB_TIME_SCALE");
    }

    // A package around the fake engine (its run record carries --from-package) and a text
    // file, written as `name` (more volumes beside it when volumeSize is set).
    std::string MakePackage(const std::string& name, uint8_t flags = 0, size_t volumeSize = 0)
    {
        mkpackage::Package p;
        p.stub = testsupport::ReadFile(StubProgram());
        p.flags = flags;
        p.volumeSize = volumeSize;
        p.items.push_back(mkpackage::FileItem(EngineFile("engine* --from-package")));
        mkpackage::File text;
        text.name = "readme.txt";
        text.data = std::string(5000, 'r');
        p.items.push_back(mkpackage::FileItem(text));
        const std::string path = m_dir.file(name);
        mkpackage::WritePackage(p, path);
        ::chmod(path.c_str(), 0755);
        return path;
    }

    static std::optional<int> Run(const std::vector<std::string>& argv, std::chrono::milliseconds limit = 120s)
    {
        const pid_t pid = platform::proc::Start(argv);
        if (pid < 0)
            return std::nullopt;
        return platform::proc::WaitFor(pid, limit);
    }

    static std::string WorkFolderOf(const std::string& stubPath)
    {
        return platform::temp::PrivateTempDir() + "/" + StubUtil::SetupDirNameFor(stubPath);
    }

    testsupport::TempDir m_dir;
    std::string m_report;
};

TEST_F(StubRun, PassesTheEnginesExitCodeOnAndCleansUp)
{
    const std::string setup = MakePackage("setup");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        bool atomDeletedByEngine;
    } cases[] = {
        {{"--exit=0", "--delete-atom"}, 0, true},
        {{"--exit=7"}, 7, false},
        {{"--exit=255", "--delete-atom", "/x y"}, 255, true},
        {{"--abort"}, 128 + SIGABRT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        ::unlink(m_report.c_str());
        std::vector<std::string> argv{setup};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto rc = Run(argv);
        ASSERT_TRUE(rc.has_value());
        EXPECT_EQ(*rc, c.exitCode);

        const auto lines = ReportLines(m_report);
        const auto args = Values(lines, "arg");
        const auto tags = Values(lines, "tag");
        ASSERT_EQ(tags.size(), 1u);
        // The stub's own arguments first, then the package's, then the thread tag and origin.
        std::vector<std::string> expected = c.args;
        expected.push_back("--from-package");
        expected.push_back("/TH_ID=" + tags[0]);
        expected.push_back("/OriginExe=" + setup);
        EXPECT_EQ(args, expected);
        EXPECT_EQ(Values(lines, "atom"), std::vector<std::string>{"1"});
        // Whatever the engine did, the handshake atom and the work folder are gone.
        EXPECT_EQ(platform::atoms::GlobalFindAtom("AutoUpdateAtomTokenByPakvin" + tags[0]), 0);
        EXPECT_FALSE(Exists(WorkFolderOf(setup)));
    }
}

TEST_F(StubRun, PackageWithoutEngineEndsWithItsOwnCode)
{
    // No run record: nothing to start, no box, a code of its own.
    mkpackage::Package p;
    p.stub = testsupport::ReadFile(StubProgram());
    mkpackage::File text;
    text.name = "readme.txt";
    text.data = "text";
    p.items.push_back(mkpackage::FileItem(text));
    const std::string setup = m_dir.file("noengine");
    mkpackage::WritePackage(p, setup);
    ::chmod(setup.c_str(), 0755);
    const auto rc = Run({setup});
    ASSERT_TRUE(rc.has_value());
    EXPECT_EQ(*rc, 83);
    EXPECT_FALSE(Exists(m_report));
    EXPECT_FALSE(Exists(WorkFolderOf(setup)));
}

TEST_F(StubRun, SecondStartEndsAtOnceWithoutASecondEngine)
{
    const std::string setup = MakePackage("setup");
    const std::string release = m_dir.file("release");
    const pid_t first = platform::proc::Start({setup, "--exit=5", "--wait-for=" + release});
    ASSERT_GT(first, 0);
    ASSERT_TRUE(testsupport::WaitFor([&] { return !Values(ReportLines(m_report), "pid").empty(); }, 60s));

    const auto second = Run({setup, "--exit=9"}, 30s);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, 0);

    testsupport::WriteFile(release, "go");
    const auto rc = platform::proc::WaitFor(first, 60s);
    ASSERT_TRUE(rc.has_value());
    EXPECT_EQ(*rc, 5);
    EXPECT_EQ(Values(ReportLines(m_report), "pid").size(), 1u);
}

TEST_F(StubRun, CdRunCopiesItselfAndExtractsFromTheOriginalsVolumes)
{
    constexpr uint8_t kCopyToTempOnCd = 0x04;
    for (const bool explicitLevel : {false, true}) {
        SCOPED_TRACE(explicitLevel ? "/SpanCdLvl=1 given" : "no level");
        ::unlink(m_report.c_str());
        // The medium: the stub "setup" and the package's volumes "setup.001", "setup.002".
        const std::string first = MakePackage("setup.001", kCopyToTempOnCd, 1);
        ASSERT_TRUE(Exists(m_dir.file("setup.002")));
        const std::string setup = m_dir.file("setup");
        testsupport::WriteFile(setup, testsupport::ReadFile(first));
        ::chmod(setup.c_str(), 0755);

        std::vector<std::string> argv{setup, "--exit=3", "--delete-atom"};
        if (explicitLevel)
            argv.push_back("/SpanCdLvl=1");
        const auto rc = Run(argv);
        ASSERT_TRUE(rc.has_value());
        EXPECT_EQ(*rc, 0);  // the first run only hands over to its copy

        const std::string work = WorkFolderOf(setup);
        ASSERT_TRUE(testsupport::WaitFor([&] { return !Values(ReportLines(m_report), "tag").empty(); }, 60s));
        ASSERT_TRUE(testsupport::WaitFor([&] { return !Exists(work); }, 60s));

        const auto lines = ReportLines(m_report);
        EXPECT_EQ(Values(lines, "pid").size(), 1u);  // one copy, one engine
        const std::vector<std::string> expected{"--exit=3", "--delete-atom", "/OriginExe=" + setup,
                                                "--from-package", "/TH_ID=" + Values(lines, "tag").at(0)};
        EXPECT_EQ(Values(lines, "arg"), expected);
        EXPECT_TRUE(Exists(setup));
    }
}

TEST_F(StubRun, CloseRequestsWhileTheEngineRunsOnlyAskItToStop)
{
    const std::string setup = MakePackage("setup");
    const std::string release = m_dir.file("release");
    const pid_t stub = platform::proc::Start({setup, "--exit=6", "--ignore-int", "--wait-for=" + release});
    ASSERT_GT(stub, 0);
    ASSERT_TRUE(testsupport::WaitFor([&] { return !Values(ReportLines(m_report), "pid").empty(); }, 60s));
    const platform::wnd::Handle window = platform::wnd::FindWindow(setup);
    ASSERT_NE(window, 0);
    // Sent, so each request has been handled when the call returns.
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(platform::wnd::SendMessageTimeout(window, 0x10, 0, 0, {}, 10s).ok());
    // The engine (which ignores the request) still runs from an intact work folder.
    EXPECT_TRUE(Exists(WorkFolderOf(setup) + "/engine"));
    const auto lines = ReportLines(m_report);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "end"), 0);

    testsupport::WriteFile(release, "go");
    const auto rc = platform::proc::WaitFor(stub, 60s);
    ASSERT_TRUE(rc.has_value());
    EXPECT_EQ(*rc, 6);
    EXPECT_FALSE(Exists(WorkFolderOf(setup)));
}

}  // namespace
