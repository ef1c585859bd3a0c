// The simulated altimeter against the port component: what it sends arrives whole, in
// order, and matches the time-stamped file of replies it keeps.
#include "app/comms/DcComms.h"
#include "platform/Folders.h"

#include "AltSimProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using testsupport::WaitFor;
using namespace std::chrono_literals;

namespace {
// One running altsim with its log in a folder of its own.
class AltSim {
public:
    AltSim(unsigned port, std::vector<std::string> args)
        : m_process(testsupport::ToolPath("altsim"), port, WithLog(std::move(args), LogPath()))
    {
        EXPECT_TRUE(m_process.Started());
    }
    std::string LogPath() const { return m_dir.file("replies.log"); }

    // The replies of the log file, unescaped, in the order they were sent.
    std::vector<std::string> Replies() const
    {
        std::vector<std::string> out;
        for (const auto& r : testsupport::ReadAltSimLog(LogPath()))
            out.push_back(r.reply);
        return out;
    }

private:
    static std::vector<std::string> WithLog(std::vector<std::string> args, const std::string& log)
    {
        args.insert(args.end(), {"--log", log});
        return args;
    }

    testsupport::TempDir m_dir;  // made before the process, which writes into it
    testsupport::AltSimProcess m_process;
};

// Cuts lines at LF, or 7-byte frames, from what the port has waiting.
struct Consumer {
    std::string buffer;
    std::vector<std::string> items;
    size_t frame = 0;  // 0: lines

    void Take(TDcComPort& port, uint32_t n)
    {
        std::string s;
        if (port.ReadStr(s, n, true) > 0)
            buffer += s;
        for (;;) {
            size_t len = 0;
            if (frame) {
                len = buffer.size() >= frame ? frame : 0;
            } else {
                const auto p = buffer.find('\n');
                len = p == std::string::npos ? 0 : p + 1;
            }
            if (len == 0)
                return;
            items.push_back(buffer.substr(0, len));
            buffer.erase(0, len);
        }
    }
};
}  // namespace

TEST(AltSim, InterrogatedNodesAndZAnswerAsLogged)
{
    AltSim sim(3, {"--nodes", "ACE", "--split", "0.5", "--garbage", "0.2", "--seed", "7"});
    TDcComPort port;
    port.SetPort(3);
    Consumer consumer;
    port.OnRxFlag = [&](QObject*, uint32_t n) { consumer.Take(port, n); };
    port.Open();
    ASSERT_TRUE(port.Connected());

    // "B" is not on the bus: no answer. "*" asks every node.
    for (const char* cmd : {"A", "B", "C", "*", "Z"})
        ASSERT_EQ(port.WriteStr(cmd, true), 1);
    const auto replies = [&] { return sim.Replies(); };
    ASSERT_TRUE(WaitFor([&] {
        return !consumer.items.empty() && consumer.items.back() == "12.34M\r\n" && consumer.items.size() == replies().size();
    }));
    const auto sent = replies();
    EXPECT_EQ(consumer.items, sent);  // split lines arrive whole, nothing lost or reordered
    std::string firsts;
    for (const auto& r : sent)
        if (r[0] != '#')
            firsts += r[0];
    EXPECT_EQ(firsts, "ACACE1");
    for (const auto& r : sent) {
        ASSERT_GE(r.size(), 3u);
        EXPECT_EQ(r.substr(r.size() - 3), r[0] == '#' ? "!\r\n" : "M\r\n");
    }
    EXPECT_EQ(sent.back(), "12.34M\r\n");
}

TEST(AltSim, FreeRunningFramesAndSentences)
{
    const struct {
        const char* format;
        size_t frame;
        const char* first;
    } cases[] = {
        {"t", 7, "T0146CD"},
        {"free", 0, "12.34M\r\n"},
        {"dbt", 0, "$SDDBT,40.5,f,12.34,M,6.7,F\r\n"},
    };
    for (const auto& c : cases) {
        AltSim sim(4, {"--format", c.format, "--rate", "200"});
        TDcComPort port;
        port.SetPort(4);
        Consumer consumer;
        consumer.frame = c.frame;
        // Frames have no event character: they come with the received-character event.
        if (c.frame) {
            port.SetEvents(ComEventBit(evRxChar));
            port.OnRxChar = [&](QObject*, uint32_t n) { consumer.Take(port, n); };
        } else {
            port.OnRxFlag = [&](QObject*, uint32_t n) { consumer.Take(port, n); };
        }
        port.Open();
        ASSERT_TRUE(port.Connected());
        // Events come only for bytes that arrive once the port waits for them, so replies
        // sent before it opened are read with the first one after.
        ASSERT_TRUE(WaitFor([&] { return consumer.items.size() >= 20; })) << c.format << " " << consumer.items.size();
        const auto got = consumer.items;
        std::vector<std::string> sent;
        ASSERT_TRUE(WaitFor([&] {
            sent = sim.Replies();
            return sent.size() >= got.size();
        }));
        sent.resize(got.size());
        EXPECT_EQ(got, sent);
        EXPECT_EQ(got[0], c.first);
    }
}

TEST(AltSim, HelpAndBadArguments)
{
    const struct {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {{"--help"}, 0},
        {{"--nodes", "AZ"}, 2},
        {{"--rate", "fast"}, 2},
        {{"--zeros", "1.5"}, 2},
        {{"--frobnicate", "1"}, 2},
        {{"--port"}, 2},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), testsupport::ToolPath("altsim"));
        EXPECT_EQ(testsupport::RunQuiet(args), c.exitCode) << args[1];
    }
}
