// The update information is not signed, so the names it gives the update package and the
// inform text must reach nothing of the installation beside the agent: the agent downloads
// them into a folder of its own, and nothing of the installation changes before a package
// has passed its checks.
#include "AgentRig.h"

#include "stub/utils/PackToken.h"
#include "stub/StubUtilSettings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>

using namespace StubAU;
using stubtest::AgentRig;

namespace {

// Files of the installation beside the agent, each with content of its own.
const std::map<std::string, std::string> kInstalled = {
    {"agent", "AGENT-PROGRAM"},          // the agent program itself
    {"X_agent", "RUNNING-AGENT"},        // its running copy
    {"target", "INSTALLED-PROGRAM"},     // the program the agent keeps up to date
    {"libapp.so.1", "INSTALLED-LIBRARY"},  // what a download's left-over part files look like
};

void Install(const AgentRig& rig)
{
    for (const auto& [name, content] : kInstalled) {
        testsupport::WriteFile(rig.file(name), content);
        ::chmod(rig.file(name).c_str(), 0755);
    }
}

// The installation's files that no longer hold what was installed.
std::vector<std::string> Changed(const AgentRig& rig)
{
    std::vector<std::string> changed;
    for (const auto& [name, content] : kInstalled) {
        struct stat st {};
        if (::lstat(rig.file(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0777) != 0755
            || testsupport::ReadFile(rig.file(name)) != content)
            changed.push_back(name);
    }
    return changed;
}

}  // namespace

TEST(StubAUDownloadFolder, NamesFromTheUpdateInformationNeverReachTheInstallation)
{
    static const std::string kLongName(300, 'n');
    enum Answer { NotFound, OtherToken, Unsigned, Good };
    const struct {
        const char* what;
        const char* name;
        int kind;
        Answer answer;
    } cases[] = {
        {"the agent's own program, not found", "agent", dkUpdate, NotFound},
        {"the agent's own program, a package of another program", "agent", dkUpdate, OtherToken},
        {"the running copy, an unsigned package", "X_agent", dkUpdate, Unsigned},
        {"the installed program, not found", "../target", dkUpdate, NotFound},
        {"a name whose part files would be installed files", "libapp.so", dkUpdate, NotFound},
        {"the installed program as inform text, not found", "target", dkInform, NotFound},
        {"the agent's own program as inform text of another program", "agent", dkInform, OtherToken},
        {"the installed program, a signed package", "target", dkUpdate, Good},
        {"the download folder's own name, a signed package", "AUDownloads", dkUpdate, Good},
        {"the download folder's own name, not found", "../AUDownloads", dkUpdate, NotFound},
        {"a name too long for the folder, a signed package", kLongName.c_str(), dkUpdate, Good},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AgentRig rig;
        Install(rig);
        const std::string name = AgentRig::SafeName(c.name);
        const std::string package = AgentRig::UpdatePackage();
        rig.OfferUpdate(package, c.answer == Unsigned ? "" : rig.signingKey, "", c.name);
        std::string error;
        ASSERT_TRUE(DownloadFileAU(rig.Location(), StubUtil::GetInfoIniName(), dkInfo, error)) << error;
        if (c.answer == NotFound)
            rig.server.Serve("/u/" + name, {.status = 404, .reason = "Not Found", .body = "gone"});
        if (c.answer == OtherToken)
            rig.server.Serve("/u/" + name,
                             {.body = c.kind == dkUpdate ? AgentRig::UpdatePackage("OTHER")
                                                         : PackToken::ComposeInfoText("1", "OTHER", 7, "", "", "hi")});

        const bool obtained = DownloadFileAU(rig.Location(), c.name, c.kind, error);
        struct stat st {};
        const bool fits = std::string(c.name).size() < 200;  // the file system takes no longer name
        EXPECT_EQ(obtained, c.answer == Good && fits) << error;
        EXPECT_EQ(Changed(rig), std::vector<std::string>{});
        EXPECT_GE(rig.server.RequestCount("/u/" + name), 1);
        if (c.answer == Good && fits)
            EXPECT_EQ(testsupport::ReadFile(rig.downloaded(name)), package);
        else
            EXPECT_NE(::lstat(rig.downloaded(name).c_str(), &st), 0);
    }
}

TEST(StubAUDownloadFolder, AnUpdateNamedLikeTheInstalledProgramIsInstalledFromTheDownloadFolder)
{
    AgentRig rig;
    Install(rig);
    rig.Installed();
    rig.OfferUpdate(AgentRig::UpdatePackage(), rig.signingKey, "", "target");
    std::vector<std::string> changedWhenTheEngineRan;
    StubAU::SetExtractAndRunEngine([&](const std::string&, const std::string& package, const std::string&,
                                       const std::vector<std::string>&, bool) {
        rig.engineRuns.push_back({"", package, "", {}, false, std::filesystem::exists(package)});
        changedWhenTheEngineRan = Changed(rig);
        return true;
    });
    AutoUpdateTimerCount = 0;
    AUTimerTick();
    ASSERT_EQ(rig.engineRuns.size(), 1u);
    EXPECT_EQ(rig.engineRuns[0].package, rig.downloaded("target"));
    EXPECT_TRUE(rig.engineRuns[0].packageExisted);
    EXPECT_EQ(changedWhenTheEngineRan, std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(rig.downloaded("target")));
    EXPECT_EQ(Changed(rig), std::vector<std::string>{});
    EXPECT_EQ(StubUtil::ReadOrigVersionOriginal(), 2);
}

TEST(StubAUDownloadFolder, ADownloadFolderThatIsALinkIsNotUsed)
{
    AgentRig rig;
    Install(rig);
    testsupport::TempDir elsewhere;
    std::filesystem::create_directory_symlink(elsewhere.path(), rig.file(StubUtil::kDownloadFolderName));
    rig.OfferUpdate(AgentRig::UpdatePackage(), rig.signingKey);
    std::string error;
    ASSERT_TRUE(DownloadFileAU(rig.Location(), StubUtil::GetInfoIniName(), dkInfo, error)) << error;
    EXPECT_FALSE(DownloadFileAU(rig.Location(), "pkg", dkUpdate, error));
    EXPECT_EQ(error, "No Download Folder!");
    EXPECT_EQ(rig.server.RequestCount("/u/pkg"), 0);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
    EXPECT_EQ(Changed(rig), std::vector<std::string>{});
}

TEST(StubAUDownloadFolder, AFolderLocationWithoutTheFileSaysSoAndObtainsNothing)
{
    // Even an agent without a token (so no token check can fail) obtains nothing; the user
    // asked before the download is told the file was not found, and where.
    for (const char* token : {"TOKEN-1", ""}) {
        SCOPED_TRACE(token);
        AgentRig rig;
        rig.WriteOwnPackage(rig.publicKey, token);
        testsupport::TempDir folder;
        rig.writeInfo("[NewSetup]\r\nRequestConfirmationBeforeDownload=1\r\n");
        std::string error;
        EXPECT_FALSE(DownloadFileAU(folder.path(), "pkg", dkUpdate, error));
        EXPECT_EQ(error, "File not Found!");
        ASSERT_EQ(rig.boxes.size(), 1u);
        EXPECT_EQ(rig.boxes[0].caption, "Attention");
        EXPECT_NE(rig.boxes[0].text.find("File not Found!<P><P>" + folder.file("pkg")), std::string::npos)
            << rig.boxes[0].text;
        EXPECT_FALSE(std::filesystem::exists(rig.downloaded("pkg")));
        EXPECT_TRUE(rig.LogHas("ATTENTION: File not Found!"));
    }
}

TEST(StubAUDownloadFolder, ALinkInTheDownloadFolderIsReplacedNotWrittenThrough)
{
    // A link left in the download folder under the name of the update points at a file of
    // the installation. Whatever the copy brings (another program's package, a signed one),
    // the file the link points at stays as it was.
    for (const bool good : {false, true}) {
        SCOPED_TRACE(good ? "a signed package" : "a package of another program");
        AgentRig rig;
        Install(rig);
        const std::string signedPackage = AgentRig::UpdatePackage();
        rig.OfferUpdate(signedPackage, rig.signingKey, "", "pkg");
        std::string error;
        ASSERT_TRUE(DownloadFileAU(rig.Location(), StubUtil::GetInfoIniName(), dkInfo, error)) << error;
        testsupport::TempDir folder;
        const std::string package = good ? signedPackage : AgentRig::UpdatePackage("OTHER");
        testsupport::WriteFile(folder.file("pkg"), package);
        ASSERT_TRUE(StubUtil::EnsureDownloadFolder());
        std::filesystem::create_symlink(rig.file("target"), rig.downloaded("pkg"));

        EXPECT_EQ(DownloadFileAU(folder.path(), "pkg", dkUpdate, error), good) << error;
        EXPECT_EQ(Changed(rig), std::vector<std::string>{});
        struct stat st {};
        if (good) {
            ASSERT_EQ(::lstat(rig.downloaded("pkg").c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(testsupport::ReadFile(rig.downloaded("pkg")), package);
        } else {
            EXPECT_NE(::lstat(rig.downloaded("pkg").c_str(), &st), 0);
        }
    }
}

// The update information announces each file's size; a server that sends more, whatever it
// says of the length, is cut off there, and nothing of the download is kept.
TEST(StubAUDownloadFolder, ADownloadStopsOnceMoreThanTheAnnouncedSizeArrives)
{
    const std::string package = AgentRig::UpdatePackage();
    const std::string chunked = testsupport::HttpTestServer::ChunkedResponse(64);
    const struct {
        const char* what;
        testsupport::HttpTestServer::Route route;
    } cases[] = {
        {"chunked", {.raw = chunked}},
        {"no length", {.body = package + std::string(1 << 20, 'x'), .sendContentLength = false}},
        {"a length far above the announced one", {.body = package + std::string(1 << 20, 'x')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AgentRig rig;
        Install(rig);
        rig.OfferUpdate(package, rig.signingKey);
        std::string error;
        ASSERT_TRUE(DownloadFileAU(rig.Location(), StubUtil::GetInfoIniName(), dkInfo, error)) << error;
        rig.server.Serve("/u/pkg", c.route);
        EXPECT_FALSE(DownloadFileAU(rig.Location(), "pkg", dkUpdate, error));
        EXPECT_NE(error.find("larger than the expected"), std::string::npos) << error;
        EXPECT_TRUE(std::filesystem::is_empty(rig.file(StubUtil::kDownloadFolderName)));
        EXPECT_EQ(Changed(rig), std::vector<std::string>{});
    }
}
