// End to end: Veltrom while another program holds the registry lock.
#include "../platform/RegLockHolder.h"
#include "TestSupport.h"
#include "platform/ErrorReport.h"
#include "platform/RegistryStore.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

int Occurrences(const std::string& text, const std::string& part)
{
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

}  // namespace

// The lock is held when the program starts: it is reported once, and what the program
// wrote at start-up lands while it runs, as soon as the lock is free. Held again at
// shut-down, the settings the program could not save are reported as not saved. Both
// reports reach the program's error box (written to stderr here instead of shown).
TEST(VeltromRegistryLock, ReportedOnceChangesLandWhenFreeOrAreReportedAsNotSaved)
{
    namespace reg = platform::registry;
    testsupport::TempDir registry;
    auto holder = std::make_unique<testsupport::RegLockHolder>(registry.path());
    ASSERT_TRUE(holder->Held());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DOVRANE_REGISTRY_DIR", QString::fromStdString(registry.path()));
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    env.insert(platform::kErrorBoxesToStderrVar, "1");
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProgram(QString::fromStdString(testsupport::ToolPath("Veltrom")));
    program.start();
    ASSERT_TRUE(program.waitForStarted(10000));
    std::string reports;
    const auto read = [&] { reports += program.readAllStandardError().toStdString(); };
    // A box as "<caption>: <text>".
    const std::string box = "Veltrom Program: The settings folder " + registry.path() + " is locked by another program: ";
    const std::string locked = box + "changed settings are kept";
    ASSERT_TRUE(testsupport::WaitFor([&] { read(); return Occurrences(reports, locked) > 0; }, std::chrono::seconds(30)))
        << reports;

    holder.reset();
    const std::string base = "SOFTWARE\\Dovrane\\Veltrom\\";
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            reg::Store disk(registry.path());
            return disk.GetValue(reg::HKEY_CURRENT_USER, base + "Locations", "LOCAL") &&
                   disk.GetValue(reg::HKEY_CURRENT_USER, base + "Settings", "InterrogateRate");
        },
        std::chrono::seconds(30)));

    const std::string hive = testsupport::ReadFile(registry.file("HKEY_CURRENT_USER.reg"));
    holder = std::make_unique<testsupport::RegLockHolder>(registry.path());
    ASSERT_TRUE(holder->Held());
    ::kill(program.processId(), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(30000));
    read();
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(Occurrences(reports, locked), 1) << reports;
    EXPECT_EQ(Occurrences(reports, box), 2) << reports;
    EXPECT_EQ(Occurrences(reports, "changed settings were not saved\n"), 1) << reports;
    EXPECT_EQ(testsupport::ReadFile(registry.file("HKEY_CURRENT_USER.reg")), hive);
}
