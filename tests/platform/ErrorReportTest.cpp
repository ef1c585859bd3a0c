#include "platform/ErrorReport.h"

#include "RegLockHolder.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct NotAnException {};

// Whatever a handler raises, the guard returns normally and reports it once.
TEST(GuardedTest, ReportsEveryKindOfThrowAndLetsNothingPass)
{
    const struct {
        const char* name;
        std::function<void()> handler;
        std::vector<std::string> reported;
    } cases[] = {
        {"returns", [] {}, {}},
        {"std exception", [] { throw std::runtime_error("Port closed"); }, {"Port closed"}},
        {"derived class", [] { throw std::out_of_range("Index 9 out of range"); }, {"Index 9 out of range"}},
        {"int", [] { throw 42; }, {"unknown exception"}},
        {"plain struct", [] { throw NotAnException{}; }, {"unknown exception"}},
        {"text", [] { throw "literal"; }, {"unknown exception"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ReportedErrors().clear();
        EXPECT_NO_THROW(platform::Guarded(nullptr, c.handler));
        EXPECT_EQ(testsupport::ReportedErrors(), c.reported);
    }
}

std::vector<std::string> g_handled;
void Collect(QObject*, const std::exception& e) { g_handled.emplace_back(e.what()); }

// A library with a hook of its own gets what the guard caught, and the program's
// reporter sees nothing.
TEST(GuardedTest, HandsToTheGivenHandler)
{
    testsupport::ReportedErrors().clear();
    g_handled.clear();
    platform::Guarded(nullptr, [] { throw std::logic_error("bad state"); }, &Collect);
    platform::Guarded(nullptr, [] { throw 7; }, &Collect);
    EXPECT_EQ(g_handled, (std::vector<std::string>{"bad state", "unknown exception"}));
    EXPECT_TRUE(testsupport::ReportedErrors().empty());
}

// The reporter with its own message box, recorded in place of the modal box.
class ErrorBoxes : public ::testing::Test {
protected:
    struct Shown {
        std::string caption;
        std::string text;
        bool afterLoop;  // shown after the main loop had ended
        bool operator==(const Shown&) const = default;
        friend void PrintTo(const Shown& s, std::ostream* os)
        {
            *os << '"' << s.caption << ": " << s.text << (s.afterLoop ? "\" after the loop" : "\" in the loop");
        }
    };

    void SetUp() override
    {
        platform::SetErrorReporter({});
        platform::SetErrorBox([this](const std::string& caption, const std::string& text) {
            if (m_quitting && !m_loopDone)
                return false;  // as a message box does, whose loop would end at once
            shown.push_back({caption, text, m_loopDone});
            if (onBox)
                onBox(text);
            return true;
        });
    }

    void TearDown() override
    {
        // Captured again until the next test's start puts back the test main's reporter.
        platform::SetErrorReporter([](const std::string& text) { testsupport::ReportedErrors().push_back(text); });
        platform::SetErrorBox({});
    }

    // Runs the application's main loop: inLoop from its first tick; the loop ends when
    // something quits it (a guard ends a test that never does).
    void RunMainLoop(const std::function<void()>& inLoop)
    {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [this] {
            ADD_FAILURE() << "the main loop was not ended";
            Quit();
        });
        guard.start(std::chrono::seconds(30));
        QTimer::singleShot(0, inLoop);
        m_loopDone = false;
        m_quitting = false;
        QCoreApplication::exec();
        m_loopDone = true;
        platform::MainLoopEnded();
    }

    void Quit()
    {
        m_quitting = true;
        QCoreApplication::quit();
    }

    Shown Box(const std::string& text, bool afterLoop) const
    {
        return {QCoreApplication::applicationName().toStdString(), text, afterLoop};
    }

    std::vector<Shown> shown;
    std::function<void(const std::string& text)> onBox;

private:
    bool m_loopDone = true;
    bool m_quitting = false;
};

// Reports made while the loop runs wait for it, never shown inside the handler that
// failed; those still waiting when it ends (the loop was quit by the same handler, as a
// shut-down by signal does) are shown before the program leaves, and so is what is
// reported after it, at once and in order.
TEST_F(ErrorBoxes, QueuedWhileTheLoopRunsShownWhenItEndsAndAtOnceAfter)
{
    RunMainLoop([&] {
        platform::ReportError("Port closed");
        platform::ReportError("The log could not be closed");
        EXPECT_TRUE(shown.empty());
        Quit();
    });
    EXPECT_EQ(shown, (std::vector<Shown>{Box("Port closed", true), Box("The log could not be closed", true)}));

    platform::ReportError("2 changed settings were not saved");
    EXPECT_EQ(shown, (std::vector<Shown>{Box("Port closed", true), Box("The log could not be closed", true),
                                         Box("2 changed settings were not saved", true)}));
}

// The loop ends while a box is up (a shut-down signal came): the reports behind it, whose
// boxes that loop can no longer show, are shown after it. After the loop, a report made
// while a box is up waits for that box to close.
TEST_F(ErrorBoxes, WhatWaitsBehindABoxIsShownAfterIt)
{
    onBox = [this](const std::string& text) {
        if (text == "shown when the loop is quit")
            Quit();
    };
    RunMainLoop([] {
        platform::ReportError("shown when the loop is quit");
        platform::ReportError("waiting behind it");
    });
    EXPECT_EQ(shown, (std::vector<Shown>{Box("shown when the loop is quit", false), Box("waiting behind it", true)}));

    shown.clear();
    onBox = [&](const std::string& text) {
        if (text == "first") {
            platform::ReportError("reported while the first is up");
            EXPECT_EQ(shown.size(), 1u);
        }
    };
    platform::ReportError("first");
    EXPECT_EQ(shown, (std::vector<Shown>{Box("first", true), Box("reported while the first is up", true)}));
}

// A program without a QApplication cannot show a box: the report goes to stderr. Here
// the registry's report of a lock another program holds, made in a tool that has none.
TEST(ErrorReport, WithoutAnApplicationTheReportGoesToStderr)
{
    testsupport::TempDir registry;
    testsupport::RegLockHolder holder(registry.path());
    ASSERT_TRUE(holder.Held());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(QString::fromStdString(testsupport::ToolPath("regwriter")),
               {QString::fromStdString(registry.path()), "v", "1"});
    ASSERT_TRUE(tool.waitForFinished(30000));
    const std::string err = tool.readAllStandardError().toStdString();
    EXPECT_NE(err.find("The settings folder " + registry.path() +
                       " is locked by another program: changed settings are kept"),
              std::string::npos)
        << err;
}

}  // namespace
