/*
 * Tests of the update agent's timer tick and its download step, each run against an AgentRig that
 * stands in for the clock, the HTTP server, message boxes, the log and the install folder. A test
 * sets the agent's globals (AutoUpdateTimerCount, ShutDownTicks, ProbeNow, JustDownloadInfoFile,
 * MonitorWnd) and writes the settings files. It then calls AUTimerTick, ConfirmProbe,
 * DownloadFileAU, ConnectAgent or StubWin::HandleAgentMsg. Results are read back from the rig:
 * server request counts, boxes shown with their answers, files written, the stored probe time and
 * log lines. The tick tests check when a probe falls due, and the download tests check which
 * packages are kept or refused.
 */
#include "AgentRig.h"

#include "platform/RegistryStore.h"
#include "platform/WindowLink.h"
#include "stub/StubOptions.h"
#include "stub/StubUtilSettings.h"
#include "stub/StubWin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace StubAU;
using stubtest::AgentRig;

namespace {

// Counts fetches of the update information file, so each probe that reaches the server adds one.
int InfoRequests(const AgentRig& rig) { return rig.Fetches("app.upd.info"); }

}  // namespace

TEST(StubAUTick, AProbeFallsDueAfterTheStartDelayAndItsIntervalAndNotBefore)
{
    // The first three ticks of a run never probe; the fourth does, and a first probe (interval
    // 0) stops the periodic ones.
    {
        AgentRig rig;
        rig.Installed();
        // A 404 lets the probe reach the server and find nothing, so only the timing of the fetch
        // is measured.
        rig.server.Serve("/u/app.upd.info", {.status = 404, .reason = "Not Found"});
        for (int i = 1; i <= 3; ++i) {
            AUTimerTick();
            EXPECT_EQ(InfoRequests(rig), 0) << "tick " << i;
        }
        AUTimerTick();
        EXPECT_EQ(InfoRequests(rig), 1);
        // After a probe with interval 0, probing is switched off, which is why the fifth tick
        // fetches nothing.
        EXPECT_FALSE(StubUtil::GetProbeEnabled());
        AUTimerTick();
        EXPECT_EQ(InfoRequests(rig), 1);
        EXPECT_EQ(StubUtil::GetAUPhase(), StubUtil::kPhaseIdle);
    }
    // An hourly probe: one second early nothing happens, on the second it runs, and the
    // probe time is written even though nothing could be fetched.
    {
        AgentRig rig;
        // Interval 3600 with the last probe 3599 seconds ago: (now - 3599) + 3600 = now + 1, so
        // the probe falls due one second later.
        rig.Installed(3600, "ProbeSecondsLast=" + std::to_string(rig.nowSeconds - 3599) + "\r\n");
        rig.server.Serve("/u/app.upd.info", {.status = 404, .reason = "Not Found"});
        AutoUpdateTimerCount = 0;
        AUTimerTick();
        EXPECT_EQ(InfoRequests(rig), 0);
        rig.nowSeconds += 1;
        AUTimerTick();
        EXPECT_EQ(InfoRequests(rig), 1);
        // The probe time is stored even though the fetch got a 404.
        EXPECT_EQ(StubUtil::ReadOrigProbeSecondsLast(), rig.nowSeconds);
        // A non-zero interval keeps probing enabled, unlike the first case.
        EXPECT_TRUE(StubUtil::GetProbeEnabled());
        AUTimerTick();
        EXPECT_EQ(InfoRequests(rig), 1);
        // One full interval after the stored time, the next probe is due, so a second fetch
        // follows.
        rig.nowSeconds += 3600;
        AUTimerTick();
        EXPECT_EQ(InfoRequests(rig), 2);
    }
}

TEST(StubAUTick, ShutDownTicksQuitOnTheTickAfterTheirCount)
{
    AgentRig rig;
    // With a count of 2, the first two ticks pass and the third quits; the fourth tick shows the
    // quit is not repeated.
    ShutDownTicks = 2;
    AUTimerTick();
    AUTimerTick();
    EXPECT_EQ(rig.quits, 0);
    AUTimerTick();
    EXPECT_EQ(rig.quits, 1);
    AUTimerTick();
    EXPECT_EQ(rig.quits, 1);
}

TEST(StubAUTick, AnAskedForProbeRunsOnTheNextTickAfterTheQuestion)
{
    // Each case gives the user's answer to the probe question and the number of information
    // fetches that must follow.
    const struct {
        const char* what;
        int answer;
        int requests;
    } cases[] = {{"yes probes even with probing off", Utils::IDYES, 1}, {"no probes nothing", Utils::IDNO, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AgentRig rig;
        rig.Installed(-1, "ProgramName=Veltrom\r\n");
        // Appends the question's parts s22 and s23. The expected text "Look-Veltrom-online" shows
        // that the parts are joined and PROG_NAME is replaced by ProgramName.
        rig.writeOriginal(testsupport::ReadFile(rig.original()) + "[AutoUpdate]\r\ns22=Look-PROG_NAME\r\ns23=-online\r\n");
        rig.server.Serve("/u/app.upd.info", {.body = "[NewSetup]\r\nVersionNew=1\r\n"});
        // Answers are handed to message boxes in order, the first going to the probe question.
        rig.answers = {c.answer};
        ProbeNow = true;
        // Mode 2 makes the asked-for probe ask first; after one tick the mode must be back to 0.
        ProbeNowMode = 2;
        AUTimerTick();  // still in the start delay
        EXPECT_EQ(InfoRequests(rig), c.requests);
        ASSERT_GE(rig.boxes.size(), 1u);
        EXPECT_EQ(rig.boxes[0].text, "Look-Veltrom-online");
        EXPECT_EQ(ProbeNowMode, 0);
        // The probe time is written only when the probe ran, and otherwise stays 0.
        EXPECT_EQ(StubUtil::ReadOrigProbeSecondsLast(), c.requests ? rig.nowSeconds : 0);
        if (c.requests) {
            // Nothing newer: the user is told so.
            ASSERT_EQ(rig.boxes.size(), 2u);
            // An offer of VersionNew=1 is no newer than the installed version, so the second box
            // tells the user so.
            EXPECT_EQ(rig.boxes[1].caption, "Attention");
        }
    }
}

TEST(StubAUTick, TheProbeQuestionLeavesOutTheInternetPartForAFolderAndNotesTestMode)
{
    // Strings s22=A, s23=B and s24=C. An http location shows all three, while a Unix or
    // drive-letter folder drops s23. Test mode appends its note.
    const struct {
        const char* location;
        bool testMode;
        const char* expected;
    } cases[] = {
        {"http://h/x", false, "ABC"},
        {"/srv/upd", false, "AC"},
        {"C:\\x", false, "AC"},
        {"/srv/upd", true, "AC<P><P><T><B>PLEASE NOTE</B> - You are now running in <B>Test Mode</B>!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        AgentRig rig;
        rig.writeOriginal("[AutoUpdate]\r\ns22=A\r\ns23=B\r\ns24=C\r\n");
        mkpackage::Package p;
        p.auList = mkpackage::AgentList(c.location, "app.upd.info", "agent", "T", false);
        mkpackage::WritePackage(p, rig.file("own.pkg"));
        // The test-mode values are written under this key and deleted before any expectation is
        // checked, so a failing case cannot leave test mode on for the next one.
        const std::string key = "Software\\Orvello\\Pakvin\\AutoUpdate";
        auto& store = platform::registry::DefaultStore();
        if (c.testMode) {
            for (auto [name, value] : {std::pair<std::string, std::string>{"TestMode", "1"},
                                       {"TestModeDate", "05-MAR-2024"}, {"TestModeURL", c.location}})
                store.SetValue(platform::registry::HKEY_CURRENT_USER, key, name, platform::registry::REG_SZ,
                               value + '\0', true);
        }
        rig.answers = {Utils::IDNO};
        // Starts at 1 so that the test can see ConfirmProbe set it to 0 after the "no" answer.
        int status = 1;
        ConfirmProbe(status);
        store.DeleteKeyTree(platform::registry::HKEY_CURRENT_USER, key);
        EXPECT_EQ(status, 0);
        ASSERT_EQ(rig.boxes.size(), 1u);
        EXPECT_EQ(rig.boxes[0].caption, "Confirm");
        EXPECT_EQ(rig.boxes[0].text, c.expected);
    }
}

TEST(StubAUTick, ATickArrivingDuringAProbeIsDropped)
{
    AgentRig rig;
    rig.Installed();
    rig.server.Serve("/u/app.upd.info", {.status = 404, .reason = "Not Found"});
    // Makes the probe ask first, so a box opens in the middle of the tick; the onBox hook below
    // ticks again from inside it.
    StubUtil::SetAUConfirmProbe(1);
    AutoUpdateTimerCount = 0;
    int countInside = 0;
    rig.onBox = [&](const AgentRig::Box&) {
        AUTimerTick();
        countInside = AutoUpdateTimerCount;
    };
    rig.answers = {Utils::IDYES};
    AUTimerTick();
    // The inner tick saw a count of 1: the outer tick had already counted itself, and the inner
    // tick returned without counting.
    EXPECT_EQ(countInside, 1);
    EXPECT_EQ(AutoUpdateTimerCount, 1);
    // The guard is released afterwards.
    AUTimerTick();
    EXPECT_EQ(AutoUpdateTimerCount, 2);
}

TEST(StubAUTick, JustDownloadingTheInformationFetchesItAndDecidesNothing)
{
    AgentRig rig;
    rig.Installed();
    rig.OfferUpdate(AgentRig::UpdatePackage(), rig.signingKey);
    // The information file is fetched, but no package is downloaded, no box is shown and no probe
    // time is stored. The flag is cleared after one use.
    JustDownloadInfoFile = true;
    AUTimerTick();
    EXPECT_EQ(InfoRequests(rig), 1);
    EXPECT_EQ(rig.server.RequestCount("/u/pkg"), 0);
    EXPECT_TRUE(rig.boxes.empty());
    EXPECT_NE(testsupport::ReadFile(rig.info()).find("NameOfUpdateFile=pkg"), std::string::npos);
    EXPECT_FALSE(JustDownloadInfoFile);
    EXPECT_EQ(StubUtil::ReadOrigProbeSecondsLast(), 0);
}

TEST(StubAUDownload, TheInformationFileIsKeptAsFetchedAndAnErrorPageFails)
{
    AgentRig rig;
    const std::string page = "<html><head><title>404 Not Found</title></head><body>nginx</body></html>";
    // A 200 response that is an HTML error page must still fail, with the status from its title in
    // the error text.
    rig.server.Serve("/u/app.upd.info", {.status = 200, .body = page, .contentType = "text/html"});
    std::string error;
    EXPECT_FALSE(DownloadFileAU(rig.Location(), StubUtil::GetInfoIniName(), dkInfo, error));
    EXPECT_NE(error.find("404"), std::string::npos) << error;
    // The file is kept exactly as fetched, even when the download fails.
    EXPECT_EQ(testsupport::ReadFile(rig.info()), page);
    // Offline: nothing fetched, an empty information file, no error text.
    rig.connected = false;
    EXPECT_FALSE(DownloadFileAU(rig.Location(), StubUtil::GetInfoIniName(), dkInfo, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(testsupport::ReadFile(rig.info()), "");
}

TEST(StubAUDownload, APackageIsTakenFromAFolderOrOverHttpUnderItsPlainName)
{
    AgentRig rig;
    const std::string package = AgentRig::UpdatePackage();
    // The package name offered is "../x/pkg", but it is stored as plain "pkg" in the download
    // folder, and nothing is written outside the rig's folder.
    rig.OfferUpdate(package, rig.signingKey, "", "../x/pkg");
    std::string error;
    ASSERT_TRUE(DownloadFileAU(rig.Location(), StubUtil::GetInfoIniName(), dkInfo, error)) << error;
    EXPECT_TRUE(DownloadFileAU(rig.Location(), "../x/pkg", dkUpdate, error)) << error;
    EXPECT_EQ(testsupport::ReadFile(rig.downloaded("pkg")), package);
    EXPECT_FALSE(std::filesystem::exists(rig.path() + "/../x/pkg"));

    // A folder as the location: copied, with ten paced steps when the download is confirmed.
    testsupport::TempDir folder;
    testsupport::WriteFile(folder.file("pkg"), package);
    std::filesystem::remove(rig.downloaded("pkg"));
    // Asking for confirmation before the download turns on the paced copy. At least 3000 ticks
    // over ten steps means 300 per step on average, and the rig records one show followed by one
    // hide.
    rig.writeInfo(testsupport::ReadFile(rig.info()) + "RequestConfirmationBeforeDownload=1\r\n");
    const uint64_t before = rig.tick;
    EXPECT_TRUE(DownloadFileAU(folder.path(), "pkg", dkUpdate, error)) << error;
    EXPECT_EQ(testsupport::ReadFile(rig.downloaded("pkg")), package);
    EXPECT_GE(rig.tick - before, 3000u);
    EXPECT_EQ(rig.shows, (std::vector<bool>{true, false}));
    // A name that would overwrite a settings file is refused.
    EXPECT_FALSE(DownloadFileAU(folder.path(), "app.original", dkUpdate, error));
    EXPECT_FALSE(DownloadFileAU(folder.path(), "..", dkUpdate, error));
}

TEST(StubAUDownload, APackageOfAnotherProgramIsRefusedDeletedAndReported)
{
    AgentRig rig;
    // The package is built for another program, so its secret token does not match the agent's.
    rig.OfferUpdate(AgentRig::UpdatePackage("OTHER"), rig.signingKey, "RequestConfirmationBeforeDownload=1\r\n");
    std::string error;
    ASSERT_TRUE(DownloadFileAU(rig.Location(), StubUtil::GetInfoIniName(), dkInfo, error)) << error;
    EXPECT_FALSE(DownloadFileAU(rig.Location(), "pkg", dkUpdate, error));
    EXPECT_EQ(error, "Bad Secret Token!");
    EXPECT_FALSE(std::filesystem::exists(rig.downloaded("pkg")));
    ASSERT_EQ(rig.boxes.size(), 2u);
    EXPECT_EQ(rig.boxes[0].caption, "Error");
    EXPECT_NE(rig.boxes[0].text.find("Bad Secret Token!"), std::string::npos);
    // The second box names the full source, location + "/pkg", after the failure text.
    EXPECT_NE(rig.boxes[1].text.find("Unable to Download File!<P><P>" + rig.Location() + "/pkg"), std::string::npos);
    EXPECT_TRUE(rig.LogHas("ERROR: Bad Secret Token!"));
}

TEST(StubAUDownload, AnUpdateIsAcceptedOnlyWithAValidSignatureOverTheWholeFile)
{
    const std::string otherKey = mkpackage::NewSigningKeyPem();
    enum Shape { Good, Tampered, Unsigned, WrongKey, NoPinnedKey, GarbledSignature };
    const struct {
        const char* what;
        Shape shape;
        const char* failure;
    } cases[] = {
        {"signed by the publisher", Good, ""},
        {"tampered after signing", Tampered, "Bad Signature!"},
        {"no signature", Unsigned, "No Signature!"},
        {"signed with another key", WrongKey, "Bad Signature!"},
        {"no key pinned in the agent", NoPinnedKey, "No Update Key!"},
        {"signature not base64", GarbledSignature, "Bad Signature!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AgentRig rig;
        const std::string package = AgentRig::UpdatePackage();
        // Unsigned and garbled cases are offered with no key. WrongKey is signed with a fresh key
        // the agent does not pin. GarbledSignature also adds a signature line that is not base64.
        rig.OfferUpdate(package, c.shape == Unsigned || c.shape == GarbledSignature ? "" : c.shape == WrongKey ? otherKey : rig.signingKey,
                        c.shape == GarbledSignature ? "SignatureOfUpdateFile=@@not base64@@\r\n" : "");
        if (c.shape == Tampered) {
            std::string changed = package;
            // Flips the lowest bit of the middle byte after signing and serves that copy in place
            // of the signed package.
            changed[changed.size() / 2] ^= 0x01;
            rig.server.Serve("/u/pkg", {.body = changed});
        }
        if (c.shape == NoPinnedKey)
            rig.WriteOwnPackage("");
        std::string error;
        ASSERT_TRUE(DownloadFileAU(rig.Location(), StubUtil::GetInfoIniName(), dkInfo, error)) << error;
        const bool ok = DownloadFileAU(rig.Location(), "pkg", dkUpdate, error);
        EXPECT_EQ(ok, c.shape == Good);
        EXPECT_EQ(error, c.failure);
        // A refused package is deleted; only a good one stays in the download folder.
        EXPECT_EQ(std::filesystem::exists(rig.downloaded("pkg")), c.shape == Good);
        if (c.shape != Good) {
            EXPECT_TRUE(rig.LogHas("ERROR: " + std::string(c.failure)));
            ASSERT_EQ(rig.boxes.size(), 1u);
            EXPECT_NE(rig.boxes[0].text.find(c.failure), std::string::npos) << rig.boxes[0].text;
        }
    }
}

TEST(StubAUDownload, ARefusedUpdateIsNotInstalledAndTheAgentGoesOnProbing)
{
    AgentRig rig;
    // The probe interval is 60 and the re-ask interval is 30, so moving the clock by 60 passes
    // both.
    rig.Installed(60, "ReAskSecondsInterval=30\r\n");
    rig.OfferUpdate(AgentRig::UpdatePackage(), mkpackage::NewSigningKeyPem());
    AutoUpdateTimerCount = 0;
    AUTimerTick();
    EXPECT_TRUE(rig.engineRuns.empty());
    // Version 1 stays recorded, and no engine or restart runs for a refused package.
    EXPECT_EQ(StubUtil::ReadOrigVersionOriginal(), 1);
    EXPECT_TRUE(rig.starts.empty());
    EXPECT_TRUE(rig.LogHas("ERROR: Bad Signature!"));
    EXPECT_TRUE(StubUtil::GetProbeEnabled());
    // The next due probe, past the re-ask interval, offers the same update again.
    rig.nowSeconds += 60;
    AUTimerTick();
    EXPECT_EQ(rig.Fetches("app.upd.info"), 2);
    EXPECT_EQ(rig.Fetches("pkg"), 2);
    const std::string log = rig.Log();
    // Different first and last positions prove that the error was logged at least twice, once per
    // probe.
    EXPECT_NE(log.find("ERROR: Bad Signature!"), log.rfind("ERROR: Bad Signature!"));
    EXPECT_TRUE(rig.engineRuns.empty());
}

TEST(StubAUDownload, MonitorHearsEachPhaseInOrder)
{
    AgentRig rig;
    rig.Installed();
    rig.OfferUpdate(AgentRig::UpdatePackage(), rig.signingKey);
    platform::wnd::LinkedWindow monitor;
    ASSERT_TRUE(monitor.Register("Test.AgentMonitor")) << monitor.errorText();
    std::vector<std::pair<int64_t, int64_t>> received;
    monitor.OnMessage = [&](const platform::wnd::WindowMessage& m) {
        received.emplace_back(m.wParam, m.lParam);
        return 0;
    };
    MonitorWnd = monitor.handle();
    // 1125 is only the message number the monitor window is told to expect; the phases arrive in
    // wParam, with lParam 1 then 2.
    MonitorMsg = 1125;
    AutoUpdateTimerCount = 0;
    AUTimerTick();
    const std::vector<std::pair<int64_t, int64_t>> expected = {{40, 1}, {40, 2}, {41, 1}, {41, 2}, {42, 1}, {42, 2}};
    // Messages reach the window asynchronously, so the test waits for all six before comparing.
    EXPECT_TRUE(testsupport::WaitFor([&] { return received.size() >= expected.size(); }));
    EXPECT_EQ(received, expected);
    MonitorWnd = 0;
    MonitorMsg = 0;
}

TEST(StubAUTick, ConnectedToTheStubTheAgentTakesItsFileNamesFromItsOwnPackage)
{
    AgentRig rig;
    StubUtil::SetUpdateFileNamesSource({});
    // With no source for the names, the information file name is just the folder followed by "/".
    EXPECT_EQ(StubUtil::GetInfoIniName(), rig.path() + "/");
    ConnectAgent();
    EXPECT_EQ(StubUtil::GetInfoIniName(), rig.info());
    EXPECT_EQ(StubUtil::GetOriginalIniName(), rig.original());
    // ConnectAgent reads both names from the agent's own package and marks the host window for
    // destruction; the tick hook is then cleared.
    EXPECT_TRUE(AgentHost().destroy);
    StubWin::SetAgentTick({});
}

namespace {

// Makes the agent's folder read-only for its lifetime.
class ReadOnlyFolder {
public:
    // Mode 0555 removes write permission from the folder. The destructor restores 0755 so the
    // folder's contents can be deleted again.
    explicit ReadOnlyFolder(std::string path) : m_path(std::move(path)) { chmod(m_path.c_str(), 0555); }
    ~ReadOnlyFolder() { chmod(m_path.c_str(), 0755); }
    // Copying is deleted so that the mode is restored exactly once.
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

private:
    std::string m_path;
};

int Occurrences(const std::string& text, const std::string& part)
{
    int n = 0;
    // The search resumes one character past each match, so overlapping matches count: "aa" occurs
    // twice in "aaaa".
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        ++n;
    return n;
}

}  // namespace

TEST(StubAUTick, AnAgentThatCannotStoreItsProbeTimeStillProbesOncePerInterval)
{
    // Two ways the local settings file refuses a write: a read-only folder (which does not
    // stop root), and a file name that leaves no room for the writer's temporary file beside
    // it (which stops everyone).
    const struct {
        const char* what;
        bool readOnlyFolder;
    } cases[] = {{"a name too long for the temporary file", false}, {"a read-only folder", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Root ignores directory permissions, so the read-only case cannot fail a write for root
        // and is skipped.
        if (c.readOnlyFolder && geteuid() == 0)
            continue;
        AgentRig rig;
        testsupport::TempDir logs;
        StubGlob::SetDebugLogFileName(logs.file("debug.log"));
        // 246 characters plus ".original" (9) make 255, which leaves no room for a longer
        // temporary name beside it.
        const std::string name = c.readOnlyFolder ? "app.original" : std::string(246, 'a') + ".original";
        StubUtil::SetUpdateFileNamesSource([name] { return StubUtil::TUpdateFileNames{"app.upd.info", name}; });
        testsupport::WriteFile(rig.file(name),
                               "[OriginalSetup]\r\nVersionOriginal=1\r\nProbeSecondsInterval=60\r\nProbeSecondsLast=0\r\n");
        rig.server.Serve("/u/app.upd.info", {.body = "[NewSetup]\r\nVersionNew=1\r\n"});
        // This is declared after rig, so it is destroyed first and write permission returns before
        // the rig cleans up.
        std::optional<ReadOnlyFolder> readOnly;
        if (c.readOnlyFolder)
            readOnly.emplace(rig.path());
        const auto requests = [&] { return rig.server.RequestCount("/u/app.upd.info"); };

        // Ten minutes of ticks, one a second: a probe on the first and then every 60 seconds.
        AutoUpdateTimerCount = 0;
        const int64_t start = rig.nowSeconds;
        std::vector<int64_t> probes;
        // Covers 601 one-second ticks, from 0 to 600 s, which gives 11 probes at multiples of 60.
        for (int i = 0; i <= 600; ++i) {
            const int before = requests();
            AUTimerTick();
            if (requests() > before)
                probes.push_back(rig.nowSeconds - start);
            rig.nowSeconds += 1;
        }
        EXPECT_EQ(probes, (std::vector<int64_t>{0, 60, 120, 180, 240, 300, 360, 420, 480, 540, 600}));
        // Nothing was stored, so the 60-second spacing comes from the agent's own memory of the
        // probe time.
        EXPECT_EQ(StubUtil::ReadOrigProbeSecondsLast(), 0) << "the write was expected to fail";

        // The window message's probe time holds too: an earlier one makes a probe due at once,
        // a later one puts it off.
        const int perProbe = requests() / int(probes.size());
        EXPECT_EQ(requests(), perProbe * int(probes.size()));
        // Agent message 14 sets the probe time. One interval ago makes a probe due on the very
        // next tick.
        StubWin::HandleAgentMsg(14, rig.nowSeconds - 60);
        AUTimerTick();
        const int afterMessage = requests();
        EXPECT_EQ(afterMessage, perProbe * int(probes.size() + 1));
        // An hour ahead puts the next probe beyond the following 300 ticks, so no further request
        // arrives.
        StubWin::HandleAgentMsg(14, rig.nowSeconds + 3600);
        for (int i = 0; i < 300; ++i) {
            rig.nowSeconds += 1;
            AUTimerTick();
        }
        EXPECT_EQ(requests(), afterMessage);

        // The failure is logged once, not on every probe.
        const std::string log = testsupport::ReadFile(logs.file("debug.log"));
        // Exactly one line for the failed write across all 12 probes.
        EXPECT_EQ(Occurrences(log, "Cannot write ProbeSecondsLast to " + rig.file(name)), 1) << log;
    }
}
