// Node messages of 1 KiB routed between 20 client sockets on loopback through one node
// exchange: messages per second, and the median and 99th-percentile latency at 1,000
// messages per second. The reference is the same clients echoing through a bare
// QTcpServer that only copies bytes back, measured in the same run.
#include "bench/support/BenchRatio.h"
#include "tests/support/ExchangeBridge.h"

#include "Z5Controls/BasicClientSocket.h"
#include "Z5Controls/BasicConExchange.h"
#include "Z5Controls/BasicServerSocket.h"
#include "Z5Controls/Connection.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr int kClients = 20;
constexpr size_t kMessageSize = 1024;
constexpr int kBurstPerClient = 50;

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Each connection stands for a client node on the exchange, numbered from 1.
class ExchangeServer : public testsupport::BridgeServer {
public:
    explicit ExchangeServer(TBasicConExchange* exchange) : BridgeServer(exchange)
    {
        Address = QHostAddress::LocalHost;
        NextNumber = 1;
    }
};

// A copy server: whatever a connection sends comes straight back.
class EchoServer : public QObject {
public:
    QTcpServer server;
    EchoServer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                connect(s, &QTcpSocket::readyRead, s, [s] { s->write(s->readAll()); });
            }
        });
    }
};

class BenchClient : public TBasicClientSocket {
public:
    int received = 0;
    std::vector<double>* latenciesUs = nullptr;
    bool connected = false;

    BenchClient(uint16_t port)
    {
        Host = "127.0.0.1";
        Port = port;
        OnConnect = [this](QObject*, z5::IConnection*) { connected = true; };
    }
    void Send(TNodes dest)
    {
        TConMsgBuffer msg(kMessageSize);
        msg.SetDestNode(dest);
        msg.SetMsgType(36);
        msg.SetSequence(0x80);
        const int64_t now = NowNs();
        std::memcpy(msg.data() + 15, &now, sizeof now);
        GetSocketProcessor()->SendDataPacket(std::span(msg.data(), msg.size()));
    }
    void HandleDataPacket(TSocketPacketProcessor*, std::span<const uint8_t> packet) override
    {
        ++received;
        if (latenciesUs && packet.size() >= 15 + sizeof(int64_t)) {
            int64_t sent;
            std::memcpy(&sent, packet.data() + 15, sizeof sent);
            latenciesUs->push_back(double(NowNs() - sent) / 1000.0);
        }
    }
};

struct Setup {
    std::unique_ptr<TBasicConExchange> exchange;
    std::unique_ptr<ExchangeServer> server;
    std::unique_ptr<EchoServer> echo;
    std::vector<std::unique_ptr<BenchClient>> clients;
    bool viaExchange = true;

    explicit Setup(bool exchangeRun) : viaExchange(exchangeRun)
    {
        uint16_t port;
        if (exchangeRun) {
            exchange = std::make_unique<TBasicConExchange>();
            server = std::make_unique<ExchangeServer>(exchange.get());
            server->Open();
            port = server->ListeningPort();
        } else {
            echo = std::make_unique<EchoServer>();
            port = echo->server.serverPort();
        }
        for (int i = 0; i < kClients; ++i) {
            clients.push_back(std::make_unique<BenchClient>(port));
            clients.back()->SetActive(true);
            // Connect one at a time, so client i is node number i + 1.
            while (!clients.back()->connected || (exchangeRun && !exchange->NodeList(TNodes(i + 1))))
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    ~Setup()
    {
        clients.clear();
        QCoreApplication::processEvents();
    }
    // Through the exchange each client writes to the next client's number; the echo server
    // sends everything back to its sender.
    TNodes Destination(int i) const { return TNodes(viaExchange ? (i + 1) % kClients + 1 : 0); }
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
        const int target = setup.Received() + kClients * kBurstPerClient;
        for (int k = 0; k < kBurstPerClient; ++k)
            for (int i = 0; i < kClients; ++i)
                setup.clients[size_t(i)]->Send(setup.Destination(i));
        while (setup.Received() < target)
            QCoreApplication::processEvents();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kClients * kBurstPerClient);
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
        const int total = 2000;
        const int start = setup.Received();
        int64_t next = NowNs();
        for (int n = 0; n < total; ++n) {
            while (NowNs() < next)
                QCoreApplication::processEvents();
            setup.clients[size_t(n % kClients)]->Send(setup.Destination(n % kClients));
            next += 1000000;
        }
        while (setup.Received() < start + total)
            QCoreApplication::processEvents();
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        state.counters["median_us"] = latencies[latencies.size() / 2];
        state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    }
}

void BM_ExchangeThroughput(benchmark::State& state) { Throughput(state, true); }
void BM_EchoThroughput(benchmark::State& state) { Throughput(state, false); }
void BM_ExchangeLatency(benchmark::State& state) { Latency(state, true); }
void BM_EchoLatency(benchmark::State& state) { Latency(state, false); }

BENCHMARK(BM_ExchangeThroughput)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EchoThroughput)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExchangeLatency)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EchoLatency)->Unit(benchmark::kMillisecond)->Iterations(1);

// Keeps the latency counters as well as the rates.
class Reporter : public benchratio::CapturingReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        CapturingReporter::ReportRuns(runs);
        for (const Run& run : runs)
            for (const char* name : {"median_us", "p99_us"})
                if (const auto it = run.counters.find(name); it != run.counters.end())
                    latency[run.benchmark_name() + "/" + name] = it->second;
    }
    std::map<std::string, double> latency;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    benchratio::PrintRatio(reporter.rates, "BM_ExchangeThroughput", "BM_EchoThroughput", "messages/s");
    auto figure = [&](const std::string& key) {
        const auto it = reporter.latency.find(key);
        return it == reporter.latency.end() ? -1.0 : it->second;
    };
    std::printf("latency at 1000 messages/s through the exchange: median %.1f us, p99 %.1f us; "
                "bare echo: median %.1f us, p99 %.1f us\n",
                figure("BM_ExchangeLatency/iterations:1/median_us"), figure("BM_ExchangeLatency/iterations:1/p99_us"),
                figure("BM_EchoLatency/iterations:1/median_us"), figure("BM_EchoLatency/iterations:1/p99_us"));
    return 0;
}
