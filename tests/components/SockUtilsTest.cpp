/*
 * Checks the socket helpers: dotted-address recognition against a case table, the choice of local
 * host name and address from host facts each case injects through SetHostFacts, and TCP_NODELAY on
 * a real loopback connection.
 */
#include "components/SockUtils.h"

#include "TestSupport.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

TEST(SockUtils, IsIPAddress)
{
    // The table sets the accepted form: four dot-separated groups of at most three digits, with no
    // range check (999 passes) and leading zeros allowed. An empty first group is accepted, but an
    // empty later group, a sign, a letter or a trailing space is not.
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"10.0.0.1", true},    {"192.168.0.1", true}, {"999.1.1.1", true},  {".1.2.3", true},
        {"10.0.0", false},     {"1..2.3", false},     {"1.2.3.", false},    {"1234.1.1.1", false},
        {"", false},           {"a.b.c.d", false},    {"1.2.3.4.5", false}, {"1.2.3.4 ", false},
        {"...", false},        {"1.2.3.-4", false},   {"01.002.003.004", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SockUtils::IsIPAddress(c.text), c.ok) << '"' << c.text << '"';
}

struct FactsGuard {
    // Puts the system's own facts back however the test exits, so later tests see the real host.
    ~FactsGuard() { SockUtils::SetHostFacts({}); }
};

TEST(SockUtils, LocalHostAndAddressFromTheInterfaces)
{
    FactsGuard guard;
    using I = SockUtils::HostFacts::Interface;
    // The second case shows that an interface with both flags set is only a fallback; no interface
    // with the first flag set, or no host name, fails. The host name comes back upper-cased even
    // when no address is found.
    const struct {
        std::optional<std::string> host;
        std::vector<I> interfaces;
        bool ok;
        const char* hostName;
        const char* ip;
    } cases[] = {
        {"box-\xC3\xA9.local", {{"127.0.0.1", true, true}, {"10.1.2.3", false, false}, {"192.168.5.7", true, false}, {"10.9.9.9", true, false}},
         true, "BOX-\xC3\xA9.LOCAL", "192.168.5.7"},
        {"host", {{"127.0.1.1", true, true}}, true, "HOST", "127.0.1.1"},
        {"host", {{"10.0.0.1", false, false}}, false, "HOST", ""},
        {"host", {}, false, "HOST", ""},
        {std::nullopt, {{"10.0.0.1", true, false}}, false, "", ""},
    };
    for (const auto& c : cases) {
        // The lambdas hold c by reference; c lives for the whole iteration, and each iteration
        // replaces the facts.
        SockUtils::SetHostFacts({[&] { return c.host; }, [&] { return c.interfaces; }});
        std::string host, ip;
        EXPECT_EQ(SockUtils::GetLocalHostAndIP(host, ip), c.ok);
        EXPECT_EQ(host, c.hostName);
        EXPECT_EQ(ip, c.ip);
        EXPECT_EQ(SockUtils::GetLocalIP(), c.ip);
    }
    // The system's own facts give a dotted address (at least a loopback one).
    SockUtils::SetHostFacts({});
    // Without injected facts the result depends on the machine and may be empty, so only a
    // non-empty address is checked for its form.
    const std::string ip = SockUtils::GetLocalIP();
    if (!ip.empty()) {
        EXPECT_TRUE(SockUtils::IsIPAddress(ip)) << ip;
    }
}

TEST(SockUtils, SetNoDelayOnAConnectedSocket)
{
    // A null or unconnected socket has no descriptor to set and gives -1.
    EXPECT_EQ(SockUtils::SetNoDelay(nullptr, true), -1);
    QTcpSocket unconnected;
    EXPECT_EQ(SockUtils::SetNoDelay(&unconnected, true), -1);

    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(testsupport::WaitFor([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    auto option = [&] {
        int value = -1;
        socklen_t len = sizeof value;
        // Reads the option back from the kernel, so the test checks its effect on the descriptor
        // and not only SetNoDelay's result.
        getsockopt(static_cast<int>(client.socketDescriptor()), IPPROTO_TCP, TCP_NODELAY, &value, &len);
        return value;
    };
    EXPECT_EQ(SockUtils::SetNoDelay(&client, true), 0);
    EXPECT_NE(option(), 0);
    EXPECT_EQ(SockUtils::SetNoDelay(&client, false), 0);
    EXPECT_EQ(option(), 0);
}

}  // namespace
