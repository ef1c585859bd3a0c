// End to end: the program ended by SIGTERM or SIGINT saves its settings as closing its
// window does.
#include "TestSupport.h"
#include "platform/RegistryStore.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

TEST(VeltromSignals, TermAndIntRunTheShutDownOfClosingTheWindow)
{
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        testsupport::TempDir registry;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DOVRANE_REGISTRY_DIR", QString::fromStdString(registry.path()));
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProgram(QString::fromStdString(testsupport::ToolPath("Veltrom")));
        program.start();
        ASSERT_TRUE(program.waitForStarted(10000));
        // Its first-run defaults are written once it has started.
        struct stat st {};
        const std::string hive = registry.file("HKEY_CURRENT_USER.reg");
        ASSERT_TRUE(testsupport::WaitFor([&] { return stat(hive.c_str(), &st) == 0; }, std::chrono::seconds(30)));
        const std::string key = "SOFTWARE\\Dovrane\\Veltrom\\Apps\\Altimeter";

        ::kill(program.processId(), signal);
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        platform::registry::Store after(registry.path());
        EXPECT_TRUE(after.GetValue(platform::registry::HKEY_CURRENT_USER, key, "Position"));  // saved at shut-down
    }
}
