#include "Z5Controls/Z5Errors.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QObject>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The library's guard hands everything to its hook, or to the program's reporter when
// no hook is set; a hook that fails itself takes nothing down.
TEST(Z5GuardedTest, ReportsThroughTheHookOrTheProgramReporter)
{
    QObject sender;
    std::vector<std::string> hooked;
    std::vector<const QObject*> senders;
    z5::SetErrorHook([&](QObject* s, const std::exception& e) {
        hooked.emplace_back(e.what());
        senders.push_back(s);
    });
    testsupport::ReportedErrors().clear();
    z5::Guarded(&sender, [] { throw EZ5Assert("TConNode.Write : no exchange"); });
    z5::Guarded(&sender, [] { throw 1; });
    EXPECT_EQ(hooked, (std::vector<std::string>{"TConNode.Write : no exchange", "unknown exception"}));
    EXPECT_EQ(senders, (std::vector<const QObject*>{&sender, &sender}));
    EXPECT_TRUE(testsupport::ReportedErrors().empty());

    z5::SetErrorHook([](QObject*, const std::exception&) { throw std::runtime_error("hook failed"); });
    EXPECT_NO_THROW(z5::Guarded(&sender, [] { throw std::runtime_error("first"); }));

    z5::SetErrorHook(nullptr);
    z5::Guarded(&sender, [] { throw std::runtime_error("to the reporter"); });
    EXPECT_EQ(testsupport::ReportedErrors(), (std::vector<std::string>{"to the reporter"}));
}

}  // namespace
