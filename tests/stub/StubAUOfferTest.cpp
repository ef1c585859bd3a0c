// What the agent's probing does with an offer across probes: an interval that is no time at
// all never probes on every tick, and an offer that failed (rather than one the user turned
// down) comes back at the next probe.
#include "AgentRig.h"

#include "stub/StubInformDlg.h"
#include "stub/StubOptions.h"
#include "stub/StubUtilSettings.h"
#include "stub/utils/PackToken.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace StubAU;
using stubtest::AgentRig;

namespace {

TEST(StubAUOffer, NegativeIntervalsNeverFallDue)
{
    const int64_t now = 3918758400;
    const struct {
        const char* interval;
        bool testMode, probeNow;
        int want;
    } cases[] = {
        {"-1", false, false, 0},
        {"-2", false, false, 0},
        {"-86400", false, false, 0},
        {"-9223372036854775808", false, false, 0},
        {"-5", true, false, 0},   // test mode's five seconds do not wake it up either
        {"-2", false, true, 1},   // a request to probe still counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.interval) + (c.testMode ? " test mode" : "") + (c.probeNow ? " asked for" : ""));
        AgentRig rig;
        rig.nowSeconds = now;
        rig.writeOriginal("[OriginalSetup]\r\nProbeSecondsInterval=" + std::string(c.interval)
                          + "\r\nProbeSecondsLast=" + std::to_string(now - 10) + "\r\n");
        TestMode = c.testMode;
        ProbeNow = c.probeNow;
        EXPECT_EQ(GetShotTimeStatus(), c.want);
    }
}

TEST(StubAUOffer, NegativeIntervalProbesNotOnEveryTick)
{
    AgentRig rig;
    rig.Installed(-2);
    rig.OfferUpdate(AgentRig::UpdatePackage(), rig.signingKey);
    AutoUpdateTimerCount = 0;
    for (int i = 0; i < 5; ++i) {
        AUTimerTick();
        rig.nowSeconds += 1;
    }
    EXPECT_EQ(rig.Fetches("app.upd.info"), 0);
}

TEST(StubAUOffer, AFailedUpdateIsOfferedAgainAtTheNextProbeADeclinedOneIsNot)
{
    const struct {
        const char* what;
        const char* flags;       // more keys of the update information
        bool signedByPublisher;  // else by another key: refused
        bool engineResult;
        std::vector<int> answers;
        int stampAfterFirst;     // the local "Stamp" after the first probe
        int packageFetches;      // after the second probe
        size_t engineRuns;
    } cases[] = {
        {"refused by its signature", "", false, true, {}, 0, 2, 0},
        {"the engine failed", "", true, false, {}, 0, 2, 2},
        {"declined before the download", "RequestConfirmationBeforeDownload=1\r\n", true, true, {Utils::IDNO}, 7, 0,
         0},
        {"declined before the installation", "RequestConfirmationBeforeInstall=1\r\n", true, true, {Utils::IDNO}, 7,
         1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AgentRig rig;
        rig.Installed(60);  // no re-ask interval: only a new stamp brings an answered offer back
        rig.OfferUpdate(AgentRig::UpdatePackage(), c.signedByPublisher ? rig.signingKey : mkpackage::NewSigningKeyPem(),
                        c.flags);
        rig.engineResult = c.engineResult;
        rig.answers.assign(c.answers.begin(), c.answers.end());
        AutoUpdateTimerCount = 0;
        AUTimerTick();
        EXPECT_EQ(StubUtil::ReadOrigStamp(), c.stampAfterFirst);
        EXPECT_EQ(StubUtil::ReadOrigReAskSecondsLast(), c.stampAfterFirst == 0 ? 0 : rig.nowSeconds);
        EXPECT_EQ(StubUtil::ReadOrigVersionOriginal(), 1);

        rig.nowSeconds += 60;
        AUTimerTick();
        EXPECT_EQ(rig.Fetches("app.upd.info"), 2);
        EXPECT_EQ(rig.Fetches("pkg"), c.packageFetches);
        EXPECT_EQ(rig.engineRuns.size(), c.engineRuns);
        EXPECT_TRUE(rig.starts.empty());
        // The second probe of a declined offer stops before asking again.
        EXPECT_EQ(rig.boxes.size(), c.answers.size() + (c.signedByPublisher ? 0u : 2u));
    }
}

TEST(StubAUOffer, AnUpdateThatAlwaysFailsIsTriedOncePerProbeIntervalNotOnEveryTick)
{
    // A server that always serves a package with a bad signature: the agent fetches the
    // update information and the package once per probe interval, whatever the ticks.
    AgentRig rig;
    rig.Installed(60);
    rig.OfferUpdate(AgentRig::UpdatePackage(), mkpackage::NewSigningKeyPem());
    AutoUpdateTimerCount = 0;
    for (int second = 0; second < 150; ++second) {
        AUTimerTick();
        rig.nowSeconds += 1;
    }
    // Probes at 0, 60 and 120 seconds, each with one refused package and its error box.
    EXPECT_EQ(rig.Fetches("app.upd.info"), 3);
    EXPECT_EQ(rig.Fetches("pkg"), 3);
    EXPECT_EQ(rig.boxes.size(), 3u);
    EXPECT_TRUE(rig.engineRuns.empty());
    EXPECT_EQ(StubUtil::ReadOrigStamp(), 0);
    EXPECT_EQ(StubUtil::ReadOrigVersionOriginal(), 1);
}

TEST(StubAUOffer, AnInformTextNotObtainedIsOfferedAgainAShownOneIsNot)
{
    const struct {
        const char* what;
        bool served;
        int stampAfterFirst;
        int informFetches;  // after the second probe
        int versionAfter;
    } cases[] = {
        {"not served", false, 0, 2, 1},
        {"shown", true, 3, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AgentRig rig;
        rig.Installed(60);
        const std::string text = PackToken::ComposeInfoText("1", "TOKEN-1", 7, "", "", "Version 2 is out");
        rig.server.Serve("/u/app.upd.info",
                         {.body = "[General]\r\nAutoInform=1\r\n[NewSetup]\r\nDownloadURL_UPDATE=" + rig.Location()
                                  + "\r\nVersionNew=2\r\nStamp=3\r\n[AutoInform]\r\nNameOfInformFile=news.txt\r\n"
                                    "SizeOfInformFile=" + std::to_string(text.size()) + "\r\n"});
        if (c.served)
            rig.server.Serve("/u/news.txt", {.body = text});
        int windows = 0;
        StubInformDlg::SetInformWindowHook([&](StubInformDlg::TInformWindow* window) {
            ++windows;
            window->close();
        });
        AutoUpdateTimerCount = 0;
        AUTimerTick();
        EXPECT_EQ(StubUtil::ReadOrigStamp(), c.stampAfterFirst);
        rig.nowSeconds += 60;
        AUTimerTick();
        StubInformDlg::SetInformWindowHook({});
        EXPECT_EQ(rig.Fetches("app.upd.info"), 2);
        EXPECT_EQ(rig.Fetches("news.txt"), c.informFetches);
        EXPECT_EQ(windows, c.served ? 1 : 0);
        EXPECT_EQ(StubUtil::ReadOrigVersionOriginal(), c.versionAfter);
    }
}

}  // namespace
