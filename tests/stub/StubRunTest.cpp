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
#include <filesystem>
#include <sstream>

#include <QProcess>

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kTrailerMagic = mkpackage::kMagic;
constexpr uint32_t kTrailerMagicFlipped = mkpackage::kMagic ^ 0x00010000;  // one byte changed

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
        // Every message box is written here and answered at once by its first button.
        m_boxes = m_dir.file("boxes.txt");
        ::setenv("DOVRANE_STUB_BOX_LOG", m_boxes.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("FAKE_ENGINE_REPORT");
        ::unsetenv("DOVRANE_STUB_TIME_SCALE");
        ::unsetenv("DOVRANE_STUB_BOX_LOG");
    }

    std::string Boxes() const { return Exists(m_boxes) ? testsupport::ReadFile(m_boxes) : std::string(); }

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

    // The exit code; nothing when the run did not end in time (it is then ended).
    static std::optional<int> Run(const std::vector<std::string>& argv, std::chrono::milliseconds limit = 120s)
    {
        const pid_t pid = platform::proc::Start(argv);
        if (pid < 0)
            return std::nullopt;
        const auto rc = platform::proc::WaitFor(pid, limit);
        if (!rc) {
            platform::proc::TerminateProcess(pid);
            platform::proc::WaitFor(pid, 30s);
        }
        return rc;
    }

    static std::string WorkFolderOf(const std::string& stubPath)
    {
        return platform::temp::PrivateTempDir() + "/" + StubUtil::SetupDirNameFor(stubPath);
    }

    testsupport::TempDir m_dir;
    std::string m_report, m_boxes;
};

// Every entry of a folder, sorted.
std::vector<std::string> Listing(const std::string& folder)
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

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

TEST_F(StubRun, ATrailerWithoutItsMagicIsADamagedPackageWhateverItsOtherBytesSay)
{
    constexpr uint8_t kCopyToTempOnCd = 0x04;
    // A package in a folder of its own, its trailer changed by `tweak`. The file carries the
    // agent's name, so that a sound trailer with the agent byte would make it the agent.
    const auto make = [&](const std::string& folder, const std::string& name,
                          const std::function<void(mkpackage::Package&)>& tweak) {
        mkpackage::Package p;
        p.stub = testsupport::ReadFile(StubProgram());
        p.headerCount = 3;
        p.auList = mkpackage::AgentList("http://127.0.0.1:9/u", "info.txt", name, "secret", true);
        p.webList = mkpackage::WebList("http://127.0.0.1:9/w", "setup.bin", true, "secret", 1000, std::string(64, 'a'));
        p.items.push_back(mkpackage::FileItem(EngineFile("engine* --from-package")));
        tweak(p);
        std::filesystem::create_directories(m_dir.file(folder));
        const std::string path = m_dir.file(folder + "/" + name);
        mkpackage::WritePackage(p, path);
        ::chmod(path.c_str(), 0755);
        return path;
    };
    const auto badMagic = [](mkpackage::Package& p) {
        p.tweaks.resize(1);
        p.tweaks[0].magic = kTrailerMagicFlipped;
    };
    const auto sizeField = [](uint32_t size) {
        return [size](mkpackage::Package& p) {
            p.tweaks.resize(1);
            p.tweaks[0].sizeField = size;
        };
    };
    const auto cut = [](size_t bytes) { return [bytes](std::string& image) { image.resize(image.size() - bytes); }; };
    struct Case {
        const char* name;
        std::function<void(mkpackage::Package&)> tweak;
        std::function<void(std::string&)> damage;  // applied to the written file
    } cases[] = {
        {"agent byte", [&](mkpackage::Package& p) { badMagic(p); p.isAgent = 1; p.flags = 0x10; }, {}},
        {"copy to temp", [&](mkpackage::Package& p) { badMagic(p); p.flags = kCopyToTempOnCd; }, {}},
        {"web byte", [&](mkpackage::Package& p) { badMagic(p); p.webMode = 1; }, {}},
        {"agent and make-agent bytes", [&](mkpackage::Package& p) { badMagic(p); p.isAgent = 1; p.makeAgent = 1; }, {}},
        {"cut by 1", [](mkpackage::Package& p) { p.isAgent = 1; }, cut(1)},
        {"cut by 9", [](mkpackage::Package& p) { p.flags = kCopyToTempOnCd; }, cut(9)},
        {"cut by 21", [](mkpackage::Package& p) { p.webMode = 1; }, cut(21)},
        {"trailer size 60", sizeField(60), {}},
        {"trailer size 75", sizeField(75), {}},
        {"trailer size 0", sizeField(0), {}},
    };
    const std::string name = "agent";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(m_report.c_str());
        ::unlink(m_boxes.c_str());
        const std::string path = make(c.name, name, c.tweak);
        if (c.damage) {
            std::string image = testsupport::ReadFile(path);
            c.damage(image);
            testsupport::WriteFile(path, image);
        }
        const auto rc = Run({path, "--exit=5"}, 60s);
        EXPECT_EQ(rc, std::optional<int>(81)) << "nothing: the run did not end";
        EXPECT_NE(Boxes().find("Bad CRC!"), std::string::npos) << Boxes();
        // Nothing started, copied or made: no engine, no copy beside it, no work folder
        // (where a CD copy would go).
        EXPECT_FALSE(Exists(m_report));
        EXPECT_EQ(Listing(m_dir.file(c.name)), std::vector<std::string>{name});
        EXPECT_FALSE(Exists(WorkFolderOf(path)));
    }
}

TEST_F(StubRun, ALaterVolumeThatIsThereButCutShortOrWithoutMagicRunsNoEngine)
{
    // Both volumes are over 51,200 bytes, so they carry no checksum.
    mkpackage::Package p;
    p.stub = testsupport::ReadFile(StubProgram());
    p.items.push_back(mkpackage::FileItem(EngineFile("engine* --from-package")));
    p.items.push_back(mkpackage::BreakItem());
    mkpackage::File big;
    big.name = "big.bin";
    big.storage = mkpackage::Storage::Stored;
    for (int i = 0; big.data.size() < 100000; ++i)
        big.data += "line " + std::to_string(i) + "\n";
    p.items.push_back(mkpackage::FileItem(big));
    struct Case {
        const char* name;
        uint32_t magic;
        size_t cut;
    } cases[] = {{"cut by 1", kTrailerMagic, 1}, {"cut by 74", kTrailerMagic, 74},
                 {"cut by 5000", kTrailerMagic, 5000}, {"bad magic", kTrailerMagicFlipped, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(m_report.c_str());
        ::unlink(m_boxes.c_str());
        mkpackage::Package q = p;
        q.tweaks.resize(2);
        q.tweaks[1].magic = c.magic;
        const std::string folder = m_dir.file(c.name);
        std::filesystem::create_directories(folder);
        const auto volumes = mkpackage::WritePackage(q, folder + "/setup");
        ASSERT_EQ(volumes.size(), 2u);
        ::chmod(volumes[0].c_str(), 0755);
        std::string second = testsupport::ReadFile(volumes[1]);
        ASSERT_GT(second.size(), 51200u + c.cut);
        second.resize(second.size() - c.cut);
        testsupport::WriteFile(volumes[1], second);

        const auto rc = Run({volumes[0], "--exit=5"}, 60s);
        EXPECT_EQ(rc, std::optional<int>(81)) << "nothing: the run did not end";
        EXPECT_FALSE(Exists(m_report));  // the engine never ran
        EXPECT_NE(Boxes().find("Bad CRC!"), std::string::npos) << Boxes();
        EXPECT_EQ(Boxes().find("DISK #"), std::string::npos) << Boxes();  // it was there: no prompt
        EXPECT_FALSE(Exists(WorkFolderOf(volumes[0])));
    }
}

TEST_F(StubRun, WithoutADisplayItEndsWithItsOwnCodeAndSaysWhy)
{
    const std::string setup = MakePackage("setup");
    QProcess stub;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");
    stub.setProcessEnvironment(env);
    stub.start(QString::fromStdString(setup), {"--exit=5"});
    ASSERT_TRUE(stub.waitForStarted(30000));
    ASSERT_TRUE(stub.waitForFinished(60000)) << "the run did not end";
    const std::string errors = stub.readAllStandardError().toStdString();
    EXPECT_EQ(stub.exitStatus(), QProcess::NormalExit) << errors;
    EXPECT_EQ(stub.exitCode(), 93) << errors;
    EXPECT_NE(errors.find("no display could be opened"), std::string::npos) << errors;
    EXPECT_FALSE(Exists(m_report));
    EXPECT_FALSE(Exists(WorkFolderOf(setup)));
}

}  // namespace

namespace {

TEST_F(StubRun, ARelativeBoxLogIsWrittenWhereTheUserPointedItEvenByTheCdCopy)
{
    // The CD copy runs in the private temporary folder, not where the user started the
    // stub: a relative box log still means the file in the folder the user started from.
    constexpr uint8_t kCopyToTempOnCd = 0x04;
    const std::string setup = MakePackage("setup", kCopyToTempOnCd);
    std::string image = testsupport::ReadFile(setup);
    image[image.size() - 74 - 100] ^= 0x55;  // damage in the records: the CD copy reports it
    testsupport::WriteFile(setup, image);
    const std::string relative = "boxes-" + std::to_string(::getpid()) + ".txt";
    const std::string elsewhere = platform::temp::PrivateTempDir() + "/" + relative;
    ::unlink(elsewhere.c_str());
    ::setenv("DOVRANE_STUB_BOX_LOG", relative.c_str(), 1);

    const pid_t pid = platform::proc::Start({setup, "/SpanCdLvl=1"}, m_dir.path());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(platform::proc::WaitFor(pid, 60s), std::optional<int>(0));
    const auto has = [](const std::string& file) {
        return Exists(file) && testsupport::ReadFile(file).find("Bad CRC!") != std::string::npos;
    };
    EXPECT_TRUE(testsupport::WaitFor([&] { return has(m_dir.file(relative)) || has(elsewhere); }, 60s));
    EXPECT_TRUE(has(m_dir.file(relative)));
    EXPECT_FALSE(Exists(elsewhere));
    ::unlink(elsewhere.c_str());
    // The copy ends after its box and takes its work folder with it.
    EXPECT_TRUE(testsupport::WaitFor([&] { return !Exists(WorkFolderOf(setup)); }, 60s));
}

}  // namespace
