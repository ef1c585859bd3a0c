// Node messages of 1 KiB routed between 20 client sockets on loopback through one node
// exchange: messages per second of the whole process's CPU time, and the median and 99th-percentile latency at 1,000
// messages per second. Reference: the same clients and messages through a bare relay on
// a thread of its own that passes each connection's bytes to the next client's
// connection the moment they arrive (poll, read, write; no framing, no buffering) - the
// least any exchange can do for the same routes, measured in the same run. Every message
// carries its sender, its number and a pattern that the receiver checks: a message
// changed, missing or out of order stops the benchmark with an error.
#include "bench/support/BenchRatio.h"
#include "tests/support/ExchangeBridge.h"

#include "Z5Controls/BasicClientSocket.h"
#include "Z5Controls/BasicConExchange.h"
#include "Z5Controls/BasicServerSocket.h"
#include "Z5Controls/Connection.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <thread>
#include <sys/socket.h>
#include <poll.h>
#include <netinet/tcp.h>
#include <netinet/in.h>

namespace {

// Twenty clients form a ring in which each sends to the next, so every client sends and receives
// the same number of messages.
constexpr int kClients = 20;
// The receiver counts any packet of a different length as wrong, so this size is part of the check
// as well as the load.
constexpr size_t kMessageSize = 1024;
// Each throughput iteration sends 20 × 50 = 1,000 messages and waits until all of them have
// arrived.
constexpr int kBurstPerClient = 50;

// The sender stamps this clock into each message and the receiver subtracts it, which is
// meaningful because both sides run in this one process on the same steady clock.
int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Each connection stands for a client node on the exchange, numbered from 1.
class ExchangeServer : public testsupport::BridgeServer {
public:
    // Numbering from 1 makes the first accepted connection node 1, which Setup relies on when it
    // waits for node i + 1.
    explicit ExchangeServer(TBasicConExchange* exchange) : BridgeServer(exchange)
    {
        Address = QHostAddress::LocalHost;
        NextNumber = 1;
    }
};

// Connections accepted in order; whatever connection i sends goes to connection i + 1
    // (the last to the first), as the exchange routes the clients' messages.
class RelayServer {
public:
    RelayServer()
    {
        // The zero-initialised address leaves port 0, so bind takes a free port, which getsockname
        // then reads back.
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listen, kClients);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        ::pipe2(m_stop, O_CLOEXEC);
        // The thread starts only after the listening socket and the stop pipe exist, because Run
        // uses both.
        m_thread = std::thread([this] { Run(); });
    }
    // One byte on the stop pipe wakes Run's poll in either phase, accepting or relaying, so join
    // returns; the sockets are closed only after join.
    ~RelayServer()
    {
        ::write(m_stop[1], "x", 1);
        m_thread.join();
        for (int fd : m_fds)
            ::close(fd);
        ::close(m_listen);
        ::close(m_stop[0]);
        ::close(m_stop[1]);
    }
    uint16_t port = 0;

private:
    // Run has two phases: it first accepts exactly kClients connections, whose order defines the
    // routes, and then relays until stopped.
    void Run()
    {
        while (m_fds.size() < size_t(kClients)) {
            // The stop pipe is polled alongside the listening socket, so the destructor can end
            // the thread even if fewer than kClients connect.
            pollfd p[2] = {{m_listen, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            ::poll(p, 2, -1);
            if (p[1].revents)
                return;
            // A failed accept adds nothing, and the loop simply polls again.
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                // TCP_NODELAY keeps small writes from being held back, as the latency figures
                // need.
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                m_fds.push_back(fd);
            }
        }
        // Entries 0 to kClients - 1 line up with m_fds, so p[i] and m_fds[i] are the same
        // connection; the last entry is the stop pipe.
        std::vector<pollfd> p;
        for (int fd : m_fds)
            p.push_back({fd, POLLIN, 0});
        p.push_back({m_stop[0], POLLIN, 0});
        std::vector<char> buf(1 << 16);
        for (;;) {
            ::poll(p.data(), p.size(), -1);
            if (p.back().revents)
                return;
            for (size_t i = 0; i < m_fds.size(); ++i) {
                if (!p[i].revents)
                    continue;
                // One read may hold part of a message or several messages; the bytes go on
                // unchanged, and the receiving client's framing puts them together.
                const ssize_t n = ::read(m_fds[i], buf.data(), buf.size());
                if (n <= 0) {
                    // On end of stream or error, fd -1 makes poll skip this entry from now on; the
                    // connection stays the destination of its neighbour.
                    p[i].fd = -1;
                    continue;
                }
                // With 20 connections, i = 19 writes to m_fds[0], closing the ring.
                const int to = m_fds[(i + 1) % m_fds.size()];
                // The loop repeats the blocking write until all n bytes are passed on, and leaves
                // at the first write that returns 0 or less.
                for (ssize_t done = 0; done < n;) {
                    const ssize_t w = ::write(to, buf.data() + done, size_t(n - done));
                    if (w <= 0)
                        break;
                    done += w;
                }
            }
        }
    }
    int m_listen = -1;
    // The read end is polled by Run; the write end is used only by the destructor.
    int m_stop[2] = {-1, -1};
    std::vector<int> m_fds;
    std::thread m_thread;
};

// The byte at position k of message `number` from client `sender`.
uint8_t PatternByte(int sender, uint32_t number, size_t k) { return uint8_t(sender * 31 + number + k); }
// Fields after the 15-byte header: the send time at 15 to 22, the sender byte at 23, the number at
// 24 to 27, and the pattern from 28 to the end.
constexpr size_t kSenderAt = 15 + sizeof(int64_t);
constexpr size_t kNumberAt = kSenderAt + 1;
constexpr size_t kPatternAt = kNumberAt + sizeof(uint32_t);

class BenchClient : public TBasicClientSocket {
public:
    // The client's position 0 to 19, sent as a single byte in each message as its sender.
    int index = 0;
    // Numbers each message from 0 and keeps counting across all iterations, which the receiver's
    // order check depends on.
    uint32_t sentCount = 0;
    // Through operator[], a sender not yet seen reads as 0, which is the number of its first
    // message.
    std::map<int, uint32_t> expected;  // next message number from each sender
    int wrong = 0;
    int received = 0;
    // Set only by Latency, to one vector shared by all clients; while it is null, no times are
    // recorded.
    std::vector<double>* latenciesUs = nullptr;
    bool connected = false;

    BenchClient(uint16_t port)
    {
        Host = "127.0.0.1";
        Port = port;
        // Setup waits on this flag before it starts the next client, one at a time.
        OnConnect = [this](QObject*, z5::IConnection*) { connected = true; };
    }
    void Send(TNodes dest)
    {
        TConMsgBuffer msg(kMessageSize);
        msg.SetDestNode(dest);
        msg.SetMsgType(36);
        msg.SetSequence(0x80);
        // The time is taken before the pattern is filled, so the latency includes building the
        // message as well as routing it.
        const int64_t now = NowNs();
        std::memcpy(msg.data() + 15, &now, sizeof now);
        msg.data()[kSenderAt] = uint8_t(index);
        const uint32_t number = sentCount++;
        std::memcpy(msg.data() + kNumberAt, &number, sizeof number);
        // For example, sender 2, number 5 and k = 28 give uint8_t(62 + 5 + 28) = 95.
        for (size_t k = kPatternAt; k < msg.size(); ++k)
            msg.data()[k] = PatternByte(index, number, k);
        GetSocketProcessor()->SendDataPacket(std::span(msg.data(), msg.size()));
    }
    void HandleDataPacket(TSocketPacketProcessor*, std::span<const uint8_t> packet) override
    {
        ++received;
        // A packet of the wrong length still counts as received, so the wait loops finish and the
        // error shows up through Wrong.
        if (packet.size() != kMessageSize) {
            ++wrong;
            return;
        }
        const int sender = packet[kSenderAt];
        uint32_t number;
        std::memcpy(&number, packet.data() + kNumberAt, sizeof number);
        // Each receiver has a single sender in the ring, so one stream of consecutive numbers is
        // expected per sender.
        bool same = number == expected[sender];
        for (size_t k = kPatternAt; same && k < packet.size(); ++k)
            same = packet[k] == PatternByte(sender, number, k);
        if (!same)
            ++wrong;
        // Following the received number means a gap counts as one wrong message instead of making
        // every later one wrong too.
        expected[sender] = number + 1;
        if (latenciesUs && packet.size() >= 15 + sizeof(int64_t)) {
            int64_t sent;
            std::memcpy(&sent, packet.data() + 15, sizeof sent);
            // Nanoseconds become microseconds; a message is timed even when it failed the check.
            latenciesUs->push_back(double(NowNs() - sent) / 1000.0);
        }
    }
};

// Owns either the exchange with its server or the bare relay, plus the clients connected to
// whichever of them is listening.
struct Setup {
    std::unique_ptr<TBasicConExchange> exchange;
    std::unique_ptr<ExchangeServer> server;
    std::unique_ptr<RelayServer> relay;
    std::vector<std::unique_ptr<BenchClient>> clients;
    bool viaExchange = true;

    explicit Setup(bool exchangeRun) : viaExchange(exchangeRun)
    {
        uint16_t port;
        if (exchangeRun) {
            exchange = std::make_unique<TBasicConExchange>();
            server = std::make_unique<ExchangeServer>(exchange.get());
            // Open comes before ListeningPort, which the clients need in order to connect.
            server->Open();
            port = server->ListeningPort();
        } else {
            relay = std::make_unique<RelayServer>();
            port = relay->port;
        }
        for (int i = 0; i < kClients; ++i) {
            clients.push_back(std::make_unique<BenchClient>(port));
            clients.back()->index = i;
            clients.back()->SetActive(true);
            // Connect one at a time, so client i is node number i + 1.
            while (!clients.back()->connected || (exchangeRun && !exchange->NodeList(TNodes(i + 1))))
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    // The clients go first, and processEvents lets their closing be handled while the exchange,
    // the server or the relay is still alive.
    ~Setup()
    {
        clients.clear();
        QCoreApplication::processEvents();
    }
    // Each client writes to the next client's number; the relay passes its bytes there.
    TNodes Destination(int i) const { return TNodes((i + 1) % kClients + 1); }
    // Wrong and Received sum over all clients and are never reset, so callers compare them against
    // a count taken before each round.
    int Wrong() const
    {
        int n = 0;
        for (const auto& c : clients)
            n += c->wrong;
        return n;
    }
    int Received() const
    {
        int n = 0;
        for (const auto& c : clients)
            n += c->received;
        return n;
    }
};

void Throughput(benchmark::State& state, bool viaExchange)
{
    Setup setup(viaExchange);
    for (auto _ : state) {
        // The target is measured from the current total, since the received counts go on across
        // iterations.
        const int target = setup.Received() + kClients * kBurstPerClient;
        for (int k = 0; k < kBurstPerClient; ++k)
            for (int i = 0; i < kClients; ++i)
                setup.clients[size_t(i)]->Send(setup.Destination(i));
        while (setup.Received() < target)
            QCoreApplication::processEvents();
    }
    // Combined with process CPU time, this gives messages per CPU second of the whole process, the
    // relay thread included.
    state.SetItemsProcessed(int64_t(state.iterations()) * kClients * kBurstPerClient);
    if (setup.Wrong() > 0)
        state.SkipWithError("a message arrived changed or out of order");
}

void Latency(benchmark::State& state, bool viaExchange)
{
    Setup setup(viaExchange);
    std::vector<double> latencies;
    for (auto& c : setup.clients)
        c->latenciesUs = &latencies;
    for (auto _ : state) {
        // One message per millisecond, the clients taking turns, for two seconds.
        latencies.clear();
        // 2,000 messages at 1 ms apart take two seconds, and each of the 20 clients sends 100 of
        // them.
        const int total = 2000;
        const int start = setup.Received();
        int64_t next = NowNs();
        for (int n = 0; n < total; ++n) {
            // The wait keeps processing events, so messages are received while the next send is
            // pending.
            while (NowNs() < next)
                QCoreApplication::processEvents();
            setup.clients[size_t(n % kClients)]->Send(setup.Destination(n % kClients));
            // The schedule advances by exactly 1 ms from the previous slot rather than from now,
            // so one late send does not shift the ones after it.
            next += 1000000;
        }
        while (setup.Received() < start + total)
            QCoreApplication::processEvents();
    }
    if (setup.Wrong() > 0)
        state.SkipWithError("a message arrived changed or out of order");
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        // With 2,000 latencies, the median is element 1,000 and the 99th percentile is element
        // 2,000 × 99 / 100 = 1,980.
        state.counters["median_us"] = latencies[latencies.size() / 2];
        state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    }
}

void BM_ExchangeThroughput(benchmark::State& state) { Throughput(state, true); }
void BM_RelayThroughput(benchmark::State& state) { Throughput(state, false); }
void BM_ExchangeLatency(benchmark::State& state) { Latency(state, true); }
void BM_RelayLatency(benchmark::State& state) { Latency(state, false); }

BENCHMARK(BM_ExchangeThroughput)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_RelayThroughput)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
// A single two-second run per route, since each iteration is already a fixed schedule.
BENCHMARK(BM_ExchangeLatency)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RelayLatency)->Unit(benchmark::kMillisecond)->Iterations(1);

using Reporter = benchratio::LatencyReporter;

}  // namespace

int main(int argc, char** argv)
{
    // The application object comes first, as the clients and the exchange run on Qt's event
    // processing.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // The reporter collects the rates and the latency counters under their benchmark names for the
    // figures printed below.
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    benchratio::PrintRatio(reporter.rates, "BM_ExchangeThroughput/process_time", "BM_RelayThroughput/process_time",
                           "messages/s");
    auto figure = [&](const std::string& key) {
        const auto it = reporter.latency.find(key);
        // -1 is printed for a benchmark that did not run or recorded no latency.
        return it == reporter.latency.end() ? -1.0 : it->second;
    };
    std::printf("latency at 1000 messages/s through the exchange: median %.1f us, p99 %.1f us; "
                "bare relay: median %.1f us, p99 %.1f us\n",
                figure("BM_ExchangeLatency/iterations:1/median_us"), figure("BM_ExchangeLatency/iterations:1/p99_us"),
                figure("BM_RelayLatency/iterations:1/median_us"), figure("BM_RelayLatency/iterations:1/p99_us"));
    return 0;
}
