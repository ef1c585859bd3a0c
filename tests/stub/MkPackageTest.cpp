// The mkpackage program as a user runs it: the package token written as the user knows it
// and read back by the stub, and signing an update information file named on the command
// line (a path from the current folder, left readable for a web server, nothing left beside
// it, every failure a non-zero exit with a message).
#include "TestSupport.h"
#include "platform/Folders.h"
#include "stub/PackX.h"
#include "stub/utils/UtilsRegIni.h"
#include "tools/mkpackage/PackageSigner.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>

namespace {

struct ToolRun {
    int exitCode = -1;
    std::string err;
};

// Runs mkpackage to its end in the folder.
ToolRun MkPackage(const std::string& folder, const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(QString::fromStdString(folder));
    p.start(QString::fromStdString(testsupport::ToolPath("tools/mkpackage/mkpackage")), args);
    const bool ended = p.waitForFinished(60000);
    EXPECT_TRUE(ended) << "mkpackage did not end";
    if (!ended) {
        p.kill();
        p.waitForFinished(-1);
    }
    ToolRun r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = p.readAllStandardError().toStdString();
    return r;
}

std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

class MkPackageSign : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::WriteFile(m_dir.file("stub"), "STUB-PROGRAM");
        testsupport::WriteFile(m_dir.file("data.txt"), "payload");
        testsupport::WriteFile(m_dir.file("publisher.pem"), mkpackage::NewSigningKeyPem());
        testsupport::WriteFile(m_dir.file("app.upd.info"), kInfo);
    }

    static constexpr const char* kInfo = "; the offer\r\n[NewSetup]\r\nNameOfUpdateFile=pkg\r\nVersionNew=2\r\n";
    testsupport::TempDir m_dir;
};

}  // namespace

TEST(MkPackage, TakesThePlainTokenInBothLists)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.file("stub"), "STUB-PROGRAM");
    testsupport::WriteFile(dir.file("key.pem"), mkpackage::NewSigningKeyPem());
    const ToolRun r = MkPackage(dir.path(), {"--stub", "stub", "--out", "pkg", "--header-count", "3", "--au",
                                         "|http://h/u|app.upd.info|agent|TOKEN-A|1|", "--au-key", "key.pem", "--web",
                                         "|http://h/w|setup.bin|0|TOKEN-B|123|"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const TGFileInfo info(dir.file("pkg"));
    EXPECT_EQ(info.AUToken(true), std::optional<std::string>("TOKEN-A"));
    EXPECT_EQ(info.WebToken(true), std::optional<std::string>("TOKEN-B"));
    EXPECT_EQ(info.AUToken(false)->find("TOKEN"), std::string::npos);
    // The other items stay as written, the pinned key after them.
    EXPECT_EQ(info.UpdateURL(), "http://h/u");
    EXPECT_EQ(info.InfoFileName(), "app.upd.info");
    EXPECT_EQ(info.AgentExeName(), "agent");
    EXPECT_TRUE(info.HideWindow());
    EXPECT_EQ(info.AUList.substr(info.AUList.rfind('|', info.AUList.size() - 2) + 1),
              mkpackage::PublicKeyBase64(testsupport::ReadFile(dir.file("key.pem"))) + "|");
    EXPECT_EQ(info.SetupFileName(), "setup.bin");
    EXPECT_EQ(info.SetupSize(), "123");
}

TEST_F(MkPackageSign, SignsTheNamedFileInTheCurrentFolder)
{
    const ToolRun r = MkPackage(m_dir.path(), {"--stub", "stub", "--out", "pkg", "--sign", "publisher.pem",
                                           "app.upd.info", "data.txt=data.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string info = m_dir.file("app.upd.info"), package = testsupport::ReadFile(m_dir.file("pkg"));
    EXPECT_EQ(Utils::ReadIniString(info, "NewSetup", "SignatureOfUpdateFile", ""),
              mkpackage::SignBase64(testsupport::ReadFile(m_dir.file("publisher.pem")), package));
    EXPECT_EQ(Utils::ReadIniString(info, "NewSetup", "SizeOfUpdateFile", ""), std::to_string(package.size()));
    // The user's lines stay; a web server can read the file; nothing is left beside it and
    // nothing went to the configuration folder.
    EXPECT_EQ(testsupport::ReadFile(info).rfind(kInfo, 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(info.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(Names(m_dir.path()), (std::set<std::string>{"app.upd.info", "data.txt", "pkg", "publisher.pem", "stub"}));
    EXPECT_FALSE(std::filesystem::exists(platform::ConfigDir() + "/app.upd.info"));

    // Signing again replaces both values.
    ASSERT_EQ(MkPackage(m_dir.path(), {"--stub", "stub", "--out", "pkg", "--sign", "publisher.pem", "app.upd.info",
                                       "data.txt=data.txt", "again.txt=data.txt"})
                  .exitCode,
              0);
    const std::string text = testsupport::ReadFile(info);
    EXPECT_EQ(Utils::ReadIniString(info, "NewSetup", "SizeOfUpdateFile", ""),
              std::to_string(testsupport::ReadFile(m_dir.file("pkg")).size()));
    EXPECT_EQ(text.find("SizeOfUpdateFile"), text.rfind("SizeOfUpdateFile"));
    EXPECT_EQ(text.find("SignatureOfUpdateFile"), text.rfind("SignatureOfUpdateFile"));
}

TEST_F(MkPackageSign, FailuresExitNonZeroWithAMessage)
{
    // A name too long for the new file written beside it: the file reads, the write fails.
    const std::string longName(250, 'i');
    testsupport::WriteFile(m_dir.file(longName), kInfo);
    testsupport::WriteFile(m_dir.file("rsa.pem"), "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n");
    struct Case {
        QStringList sign;
        std::string message;
    } cases[] = {
        {{"publisher.pem", "missing.info"}, "cannot read missing.info"},
        {{"publisher.pem", "no-folder/app.upd.info"}, "cannot read no-folder/app.upd.info"},
        {{"missing.pem", "app.upd.info"}, "cannot read missing.pem"},
        {{"rsa.pem", "app.upd.info"}, "Ed25519"},
        {{"publisher.pem", QString::fromStdString(longName)}, "cannot write " + longName},
    };
    const std::set<std::string> before = Names(m_dir.path());
    for (const Case& c : cases) {
        const ToolRun r = MkPackage(m_dir.path(), QStringList{"--stub", "stub", "--out", "pkg", "--sign"} + c.sign
                                                  + QStringList{"data.txt=data.txt"});
        EXPECT_NE(r.exitCode, 0) << c.message;
        EXPECT_NE(r.err.find("mkpackage: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        std::filesystem::remove(m_dir.file("pkg"));
    }
    // The update information files are as they were, and nothing was left beside them.
    EXPECT_EQ(testsupport::ReadFile(m_dir.file("app.upd.info")), kInfo);
    EXPECT_EQ(testsupport::ReadFile(m_dir.file(longName)), kInfo);
    EXPECT_EQ(Names(m_dir.path()), before);
    EXPECT_FALSE(std::filesystem::exists(platform::ConfigDir() + "/missing.info"));
}
