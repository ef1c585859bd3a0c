#include "platform/ErrorReport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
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

}  // namespace
