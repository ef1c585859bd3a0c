/*
 * Tests the basic client and server sockets over real loopback connections. A recording server
 * subclass counts connects and disconnects, stores and echoes each data packet, and notes whether
 * low delay was on when each packet processor was made. A recording client counts the same events,
 * keeps the packets and error kinds it gets, and retries on a short timer. The tests cover packets
 * both ways, reconnecting after drops, retries toward closed or unreachable hosts, empty-host
 * handling and error classification. They also check how errors that a handler leaves set reach
 * the library's error hook, including a real accept failure caused by lowering the descriptor
 * limit.
 */
#include "FakeConnection.h"
#include "TestSupport.h"

#include "Z5Controls/BasicClientSocket.h"
#include "Z5Controls/BasicServerSocket.h"
#include "Z5Controls/Connection.h"
#include "Z5Controls/Z5Errors.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using z5test::Frame;
using z5test::Payload;

namespace {

// Records what the server sees, and whether TCP_NODELAY was on when each processor was made.
class RecordingServer : public TBasicServerSocket {
public:
    // One entry per CreateSocketProcessor call. An entry is true only when the connection is a
    // TcpConnection whose socket already has LowDelayOption non-zero at that moment; the first
    // test expects exactly {true}.
    std::vector<bool> noDelayAtCreation;
    std::vector<std::string> data;
    int connects = 0;
    int disconnects = 0;

    RecordingServer()
    {
        // Each hook only bumps a counter, and the tests wait on these counts to know that both
        // ends have seen an event.
        OnClientConnect = [this](QObject*, z5::IConnection*) { ++connects; };
        OnClientDisconnect = [this](QObject*, z5::IConnection*) { ++disconnects; };
    }
    // Records the option before delegating, so the base class still creates the processor and its
    // result is returned unchanged.
    TSocketPacketProcessor* CreateSocketProcessor(z5::IConnection* socket) override
    {
        // dynamic_cast gives null for any other connection kind, and false is then recorded.
        auto* tcp = dynamic_cast<z5::TcpConnection*>(socket);
        noDelayAtCreation.push_back(tcp &&
                                    tcp->Socket()->socketOption(QAbstractSocket::LowDelayOption).toInt() != 0);
        return TBasicServerSocket::CreateSocketProcessor(socket);
    }
    // Stores the packet as a string, then sends it back through the processor that delivered it.
    // The client therefore receives exactly what it sent, which
    // ServerAndClientCarryPacketsBothWays relies on.
    void HandleDataPacket(TSocketPacketProcessor* sender, std::span<const uint8_t> packet) override
    {
        data.emplace_back(reinterpret_cast<const char*>(packet.data()), packet.size());
        // Echo it back.
        sender->SendDataPacket(packet);
    }
};

class RecordingClient : public TBasicClientSocket {
public:
    std::vector<std::string> data;
    int connects = 0;
    int disconnects = 0;
    std::vector<TErrorEvent> errors;

    RecordingClient()
    {
        OnConnect = [this](QObject*, z5::IConnection*) { ++connects; };
        OnDisconnect = [this](QObject*, z5::IConnection*) { ++disconnects; };
        // For eeGeneral and eeAccept the code is compared with itself and always passes. For every
        // other kind the code must already be 0 when the handler runs, matching the clearCode
        // values that ErrorKindsAndTheirHandling expects.
        OnError = [this](QObject*, z5::IConnection*, TErrorEvent e, int& code) {
            errors.push_back(e);
            EXPECT_EQ(code, e == eeGeneral || e == eeAccept ? code : 0);
        };
        // The client's Timer is running during the reconnect countdown. A 10 ms interval makes
        // retries quick enough for ClientKeepsTryingAClosedPort to see three disconnects within a
        // WaitFor.
        Timer->setInterval(10);
    }
    void HandleDataPacket(TSocketPacketProcessor*, std::span<const uint8_t> packet) override
    {
        data.emplace_back(reinterpret_cast<const char*>(packet.data()), packet.size());
    }
};

// What reached the library's error hook while it lives.
struct CapturedErrors {
    // One call of the hook: the object it names as sender and the exception's what() text.
    struct Report {
        QObject* sender;
        std::string text;
    };
    CapturedErrors()
    {
        // The hook is global and captures this, so the object must not move while installed.
        // Destroying any instance resets the hook to null, so the error test makes a fresh one for
        // each case.
        z5::SetErrorHook([this](QObject* sender, const std::exception& e) { reports.push_back({sender, e.what()}); });
    }
    ~CapturedErrors() { z5::SetErrorHook(nullptr); }
    std::vector<Report> reports;
};

uint16_t ClosedPort()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free port. Closing the probe leaves that port with no
    // listener, so connecting to it is refused.
    probe.listen(QHostAddress::LocalHost, 0);
    const uint16_t port = probe.serverPort();
    probe.close();
    return port;
}


// Starts the client towards the port on this machine and waits until both ends have met.
::testing::AssertionResult Connect(RecordingClient& client, const RecordingServer& server, uint16_t port)
{
    client.Host = "127.0.0.1";
    client.Port = port;
    // Host and Port must be set before SetActive(true) starts connecting. Success needs exactly
    // one connect on each side, so this helper suits a fresh client and server pair.
    client.SetActive(true);
    if (testsupport::WaitFor([&] { return client.connects == 1 && server.connects == 1; }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "client and server did not connect";
}

}  // namespace

TEST(BasicSockets, ServerAndClientCarryPacketsBothWays)
{
    RecordingServer server;
    ASSERT_TRUE(server.Open());
    // ListeningPort gives the port actually bound. SetPort during listening has no effect, so
    // Port() still reads 0 rather than port + 1.
    const uint16_t port = server.ListeningPort();
    server.SetPort(port + 1);  // ignored while listening
    EXPECT_EQ(server.Port(), 0);

    RecordingClient client;
    ASSERT_TRUE(Connect(client, server, port));
    // Low delay is already on when the processor for the accepted connection is created.
    EXPECT_EQ(server.noDelayAtCreation, std::vector<bool>{true});
    ASSERT_NE(client.GetSocketProcessor(), nullptr);
    const std::string payload = Payload(300, 4);
    client.GetSocketProcessor()->SendDataPacket(std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
    // The payload travels once each way through the echo, so server and client each hold it
    // exactly once.
    ASSERT_TRUE(testsupport::WaitFor([&] { return client.data.size() == 1; }));
    EXPECT_EQ(server.data, std::vector<std::string>{payload});
    EXPECT_EQ(client.data, std::vector<std::string>{payload});

    // Deactivating the client gives one disconnect on each side, clears its processor, empties the
    // server's connections and stops the reconnect Timer.
    client.SetActive(false);
    ASSERT_TRUE(testsupport::WaitFor([&] { return server.disconnects == 1; }));
    EXPECT_EQ(client.disconnects, 1);
    EXPECT_EQ(client.GetSocketProcessor(), nullptr);
    EXPECT_EQ(server.ConnectionCount(), 0);
    EXPECT_FALSE(client.Timer->isActive());
}

TEST(BasicSockets, ClientReconnectsAfterTheServerDrops)
{
    RecordingServer server;
    ASSERT_TRUE(server.Open());
    RecordingClient client;
    ASSERT_TRUE(Connect(client, server, server.ListeningPort()));
    // Closing from the server side: the client sees the drop, then reconnects by itself through
    // its Timer, so both sides reach two connects.
    server.Connection(0)->Close();
    ASSERT_TRUE(testsupport::WaitFor([&] { return client.disconnects == 1; }));
    ASSERT_TRUE(testsupport::WaitFor([&] { return client.connects == 2 && server.connects == 2; }));

    // Deactivated during the countdown: no reconnect.
    server.Connection(0)->Close();
    ASSERT_TRUE(testsupport::WaitFor([&] { return client.disconnects == 2; }));
    // After the second drop the countdown is running.
    EXPECT_TRUE(client.Timer->isActive());
    client.SetActive(false);
    // Deactivated during the countdown, the two manual ReconnectTimer calls do not connect. The
    // timer stops, the socket stays unconnected and the connect count stays 2.
    client.ReconnectTimer();
    client.ReconnectTimer();
    EXPECT_FALSE(client.Timer->isActive());
    EXPECT_EQ(client.ClientSocket->state(), QAbstractSocket::UnconnectedState);
    EXPECT_EQ(client.connects, 2);
}

TEST(BasicSockets, ClientKeepsTryingAClosedPort)
{
    RecordingClient client;
    client.Host = "127.0.0.1";
    client.Port = ClosedPort();
    client.SetActive(true);
    // Active stays true even though nothing is listening, and each refused attempt counts as a
    // disconnect. Three disconnects with no connect prove at least three tries.
    EXPECT_TRUE(client.Active);
    ASSERT_TRUE(testsupport::WaitFor([&] { return client.disconnects >= 3; }));
    EXPECT_EQ(client.connects, 0);
    ASSERT_FALSE(client.errors.empty());
    // A refused connect is classed as eeConnect.
    EXPECT_EQ(client.errors.front(), eeConnect);
    client.SetActive(false);
}

TEST(BasicSockets, EmptyHostBecomesThisMachine)
{
    RecordingServer server;
    ASSERT_TRUE(server.Open());
    struct Case {
        bool found;
        std::string host;
        bool active;
    };
    const Case cases[] = {{true, "LOCALHOST", true}, {false, "", false}};
    for (const auto& c : cases) {
        RecordingClient client;
        client.Port = server.ListeningPort();
        // Host is left empty, so the client asks LocalHost, which fills a name and an ip and
        // returns whether it found them.
        client.LocalHost = [&](std::string& host, std::string& ip) {
            host = "localhost";
            ip = "127.0.0.1";
            return c.found;
        };
        client.SetActive(true);
        // Found: Host becomes "LOCALHOST", the upper-cased name rather than the ip, and the client
        // activates and connects. Not found: Host stays "" and Active stays false.
        EXPECT_EQ(client.Host, c.host);
        EXPECT_EQ(client.Active, c.active);
        if (c.active) {
            EXPECT_TRUE(testsupport::WaitFor([&] { return client.connects == 1; }));
        }
    }
}

TEST(BasicSockets, ReadWithoutAProcessorIsAnInternalError)
{
    FakeConnection conn;
    RecordingServer server;
    RecordingClient client;
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { server.ClientRead(&server, &conn); }, "TBasicServerSocket.ClientRead : SockProcessor Not Assigned"},
        {[&] { client.ClientRead(&client, &conn); }, "TBasicClientSocket.ClientRead : SockProcessor Not Assigned"},
    };
    // ClientRead on a connection with no processor throws EZ5Assert with a text naming the class
    // and method. If no exception comes, ADD_FAILURE marks that case as failed.
    for (const auto& [call, text] : cases) {
        try {
            call();
            ADD_FAILURE() << "no assertion for " << text;
        } catch (const EZ5Assert& e) {
            EXPECT_EQ(e.what(), text);
        }
    }
}

TEST(BasicSockets, ErrorKindsAndTheirHandling)
{
    using S = QAbstractSocket;
    struct Case {
        S::SocketError error;
        S::SocketState state;
        TErrorEvent kind;
        bool clear, close;
    };
    // Each row maps a platform error plus socket state to a kind, then states whether that kind's
    // handling clears the code and closes the socket. For example, a refusal or a timeout while
    // connecting both become eeConnect and close, while a network error on a connected socket is
    // eeReceive and keeps it open.
    const Case cases[] = {
        {S::HostNotFoundError, S::HostLookupState, eeLookup, true, false},
        {S::ConnectionRefusedError, S::ConnectingState, eeConnect, true, true},
        {S::SocketTimeoutError, S::ConnectingState, eeConnect, true, true},
        {S::NetworkError, S::ConnectedState, eeReceive, true, false},
        {S::SocketAccessError, S::ConnectedState, eeGeneral, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(z5::ErrorKind(c.error, c.state), c.kind) << int(c.error);
        EXPECT_EQ(z5::HandlingOf(c.kind).clearCode, c.clear);
        EXPECT_EQ(z5::HandlingOf(c.kind).close, c.close);
    }
    // RemoteHostClosedError counts as the peer closing rather than an error kind.
    EXPECT_TRUE(z5::IsPeerClose(S::RemoteHostClosedError));
    EXPECT_EQ(z5::HandlingOf(eeAccept).clearCode, false);
    // A default-made client takes the well-known port 4000.
    EXPECT_EQ(z5::WellKnownPort(), 4000);
    EXPECT_EQ(TBasicClientSocket().Port, 4000);
}

TEST(BasicSockets, AnAddressThatCannotBeReachedIsRetried)
{
    // Dotted, so taken as an address, but no address at all; and a name that cannot resolve.
    for (const char* host : {"999.1.1.1", "no-such-host.invalid"}) {
        SCOPED_TRACE(host);
        RecordingClient client;
        client.Host = host;
        client.Port = ClosedPort();
        client.SetActive(true);
        ASSERT_TRUE(testsupport::WaitFor([&] { return client.disconnects >= 2; }, std::chrono::seconds(30)));
        EXPECT_EQ(client.connects, 0);
        client.SetActive(false);
    }
}

// The platform reports an error on a socket: one whose code the handling of its kind and
// the handler leave set is raised as an error of that socket and reaches the library's
// hook, naming kind, code and the socket's text; one whose code is cleared does not.
TEST(BasicSockets, ErrorLeftSetByTheHandlerIsReported)
{
    RecordingServer server;
    ASSERT_TRUE(server.Open());
    RecordingClient client;
    ASSERT_TRUE(Connect(client, server, server.ListeningPort()));
    auto* accepted = dynamic_cast<z5::TcpConnection*>(server.Connection(0));
    ASSERT_NE(accepted, nullptr);

    // Read by the shared handler at call time, so each case sets it before raising its error.
    bool handlerClears = false;
    std::vector<TErrorEvent> handled;
    // A single handler serves both client and server. It records each kind and zeroes the code
    // only when asked.
    const TSocketErrorEvent handler = [&](QObject*, z5::IConnection*, TErrorEvent kind, int& code) {
        handled.push_back(kind);
        if (handlerClears)
            code = 0;
    };
    client.OnError = handler;
    server.OnClientError = handler;

    using S = QAbstractSocket;
    struct Case {
        const char* what;
        std::function<void()> raise;
        TErrorEvent kind;
        bool handlerClears;
        QObject* reportedBy;  // null: nothing reported
        std::string text;
    };
    // Emitting errorOccurred or acceptError directly makes the library handle an error with no
    // real failure. The code in each expected text is the enum value: SocketAccessError is 3 and
    // SocketResourceError is 4. An accepted connection's error is reported with the server as
    // sender.
    const Case cases[] = {
        {"client, general", [&] { emit client.ClientSocket->errorOccurred(S::SocketAccessError); }, eeGeneral, false,
         &client, "Socket error 3 (general): "},
        {"client, general, the handler takes it",
         [&] { emit client.ClientSocket->errorOccurred(S::SocketAccessError); }, eeGeneral, true, nullptr, ""},
        {"client, receive: cleared by its handling",
         [&] { emit client.ClientSocket->errorOccurred(S::NetworkError); }, eeReceive, false, nullptr, ""},
        {"accepted connection, general",
         [&] { emit accepted->Socket()->errorOccurred(S::SocketResourceError); }, eeGeneral, false, &server,
         "Socket error 4 (general): "},
        {"accepted connection, general, the handler takes it",
         [&] { emit accepted->Socket()->errorOccurred(S::SocketResourceError); }, eeGeneral, true, nullptr, ""},
        {"listener, accept", [&] { emit server.ServerSocket->acceptError(S::SocketResourceError); }, eeAccept, false,
         &server, "Socket error 4 (accept): "},
        {"listener, accept, the handler takes it",
         [&] { emit server.ServerSocket->acceptError(S::SocketResourceError); }, eeAccept, true, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh capture per case, so reports never carry over between cases.
        CapturedErrors captured;
        handled.clear();
        handlerClears = c.handlerClears;
        c.raise();
        EXPECT_EQ(handled, std::vector<TErrorEvent>{c.kind});
        if (!c.reportedBy) {
            EXPECT_TRUE(captured.reports.empty());
            continue;
        }
        ASSERT_EQ(captured.reports.size(), 1u);
        EXPECT_EQ(captured.reports[0].sender, c.reportedBy);
        // rfind(prefix, 0) == 0 checks only that the text starts with the prefix, because the rest
        // is the socket's own error text.
        EXPECT_EQ(captured.reports[0].text.rfind(c.text, 0), 0u) << captured.reports[0].text;
    }
    // The connection lives on: a general error does not close it.
    EXPECT_EQ(server.ConnectionCount(), 1);
    // None of the raised errors closed either end.
    EXPECT_EQ(client.disconnects, 0);
}

// A real accept error: the process has no descriptor left for the connection waiting on
// the listener. The handler gives the descriptors back (the sanitizers need some to report
// anything) and leaves the code set, so the error is reported.
TEST(BasicSockets, RealAcceptErrorLeftSetIsReported)
{
    RecordingServer server;
    ASSERT_TRUE(server.Open());
    // The limits are saved so that both the handler and the test can restore them.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    std::vector<TErrorEvent> handled;
    server.OnClientError = [&](QObject*, z5::IConnection*, TErrorEvent kind, int&) {
        setrlimit(RLIMIT_NOFILE, &old);
        handled.push_back(kind);
    };
    QTcpSocket peer;  // its descriptor is made before the limit is lowered
    peer.connectToHost(QHostAddress::LocalHost, server.ListeningPort());
    ASSERT_TRUE(peer.waitForConnected(10000));
    CapturedErrors captured;
    // dup returns the lowest unused descriptor. Setting the soft limit to that number blocks any
    // new descriptor. For example, if 0..9 are in use, dup gives 10, the limit becomes 10, and
    // accepting the waiting connection fails.
    const int lowestFree = ::dup(STDERR_FILENO);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit lowered = old;
    lowered.rlim_cur = rlim_t(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // The result is kept so the limit is restored before any assertion can end the test early.
    const bool reported = testsupport::WaitFor([&] { return !captured.reports.empty(); });
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_TRUE(reported);
    EXPECT_EQ(handled, std::vector<TErrorEvent>{eeAccept});
    ASSERT_EQ(captured.reports.size(), 1u);
    EXPECT_EQ(captured.reports[0].sender, &server);
    EXPECT_EQ(captured.reports[0].text.rfind("Socket error 4 (accept): ", 0), 0u) << captured.reports[0].text;
    // The failed accept never produced a client connect event.
    EXPECT_EQ(server.connects, 0);
}
