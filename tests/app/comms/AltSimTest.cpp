// The simulated altimeter against the port component: what it sends arrives whole, in
// order, and matches the time-stamped file of replies it keeps.
#include "app/comms/DcComms.h"
#include "platform/Folders.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using testsupport::WaitFor;
using namespace std::chrono_literals;

namespace {
// One running altsim; stopped and reaped with the object.
class AltSim {
public:
    AltSim(unsigned port, std::vector<std::string> args) : m_link(platform::PortsDir() + "/COM" + std::to_string(port))
    {
        args.insert(args.begin(), {testsupport::ToolPath("altsim"), "--ports", platform::PortsDir(), "--port",
                                   std::to_string(port), "--log", LogPath()});
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        EXPECT_EQ(posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        struct stat st {};
        EXPECT_TRUE(WaitFor([&] { return lstat(m_link.c_str(), &st) == 0; }));
    }
    ~AltSim()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    std::string LogPath() const { return m_dir.file("replies.log"); }

    // The replies of the log file, unescaped, in the order they were sent.
    std::vector<std::string> Replies() const
    {
        std::vector<std::string> out;
        std::istringstream in(testsupport::ReadFile(LogPath()));
        std::string line;
        while (std::getline(in, line)) {
            const auto tab = line.find('\t', line.find('\t') + 1);
            if (tab == std::string::npos)
                continue;
            std::string reply;
            for (size_t i = tab + 1; i < line.size(); ++i) {
                if (line[i] != '\\' || i + 1 >= line.size()) {
                    reply += line[i];
                    continue;
                }
                const char e = line[++i];
                if (e == 'r')
                    reply += '\r';
                else if (e == 'n')
                    reply += '\n';
                else if (e == 't')
                    reply += '\t';
                else if (e == 'x' && i + 2 < line.size()) {
                    reply += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else
                    reply += e;
            }
            out.push_back(reply);
        }
        return out;
    }

private:
    testsupport::TempDir m_dir;
    std::string m_link;
    pid_t m_pid = -1;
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
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << args[1];
    }
}
