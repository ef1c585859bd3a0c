// Node messages of 1 KiB crossing two linked exchanges: a node served through a remote
// exchange on the first sends to a node of the second, over the remote link's TCP
// connection and the second exchange's client node. Messages per second for bursts, and
// the median latency at 1,000 messages per second; every payload is checked on arrival.
// The reference carries the same framed bytes over one plain loopback TCP connection, read
// and split into messages as they arrive (a relay without any buffering of its own).
#include "bench/support/BenchRatio.h"

#include "Z5Controls/ConClientSocket.h"
#include "Z5Controls/ConExchange.h"
#include "Z5Controls/ConExchangeServerSocket.h"
#include "Z5Controls/RemoteClientSocket.h"
#include "Z5Controls/RemoteConExchange.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

// Message layout used below: an 8-byte stamp at bytes 15..22, a 4-byte sequence number at 23..26,
// and the pattern from byte 27 to the end.
constexpr size_t kMessageSize = 1024;
constexpr int kBurst = 500;
constexpr size_t kStampOffset = 15;
constexpr size_t kSeqOffset = 23;
constexpr size_t kPatternOffset = 27;

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Only the low 8 bits are kept, e.g. seq 2 at byte 30 gives 62 + 210 = 272, stored as 16.
uint8_t PatternByte(uint32_t seq, size_t i) { return uint8_t(seq * 31 + i * 7); }

// A 1 KiB message to number 7: time stamp, sequence number and a pattern that depends on both.
std::vector<uint8_t> MakeMessage(uint32_t seq)
{
    TConMsgBuffer msg(kMessageSize);
    msg.SetDestNode(7);
    msg.SetSrcNode(12);
    msg.SetMsgType(36);
    msg.SetSequence(0x80);
    msg.SetNode(12);
    // The stamp is taken when the message is built; the latency run builds each message just
    // before sending it, so the stamp is close to the send time.
    const int64_t now = NowNs();
    std::memcpy(msg.data() + kStampOffset, &now, sizeof now);
    std::memcpy(msg.data() + kSeqOffset, &seq, sizeof seq);
    for (size_t i = kPatternOffset; i < kMessageSize; ++i)
        msg.data()[i] = PatternByte(seq, i);
    return std::vector<uint8_t>(msg.data(), msg.data() + msg.size());
}

// Counts arrivals, checks each payload and keeps latencies when asked.
struct Sink {
    int received = 0;
    std::vector<double>* latenciesUs = nullptr;
    // The size is checked before anything is read at the fixed offsets. The pattern is recomputed
    // from the sequence number carried in the message itself, so any damaged byte after offset 27
    // aborts the run.
    void Take(const uint8_t* p, size_t n)
    {
        uint32_t seq = 0;
        if (n != kMessageSize)
            Fail("size");
        std::memcpy(&seq, p + kSeqOffset, sizeof seq);
        for (size_t i = kPatternOffset; i < n; ++i)
            if (p[i] != PatternByte(seq, i))
                Fail("payload");
        if (latenciesUs) {
            int64_t sent;
            std::memcpy(&sent, p + kStampOffset, sizeof sent);
            latenciesUs->push_back(double(NowNs() - sent) / 1000.0);
        }
        // The benchmark loops wait on this running count; it is never reset, so they compare it
        // against a target.
        ++received;
    }
    [[noreturn]] static void Fail(const char* what)
    {
        std::fprintf(stderr, "message damaged on the way (%s)\n", what);
        // A damaged message ends the process rather than being counted as received.
        std::abort();
    }
};

class SinkNode : public TConNode {
public:
    Sink* sink = nullptr;
    // sink must be set before any message reaches this node.
    void Write(const TConMsg& msg) override { sink->Take(msg.data(), msg.size()); }
};

// The path under test.
class LinkedExchanges {
public:
    explicit LinkedExchanges(Sink* sink)
    {
        // Port 0 lets the system choose a free port; the link callback reads it back from
        // ListeningPort when the link address is needed.
        far.ServerSocket->Address = QHostAddress::LocalHost;
        far.ServerSocket->SetPort(0);
        far.SetActive(true);
        home.LinkAddress = [this](std::string& host, uint16_t& port) {
            host = "127.0.0.1";
            port = far.ServerSocket->ListeningPort();
        };
        receiver.sink = sink;
        receiver.Node = 7;
        receiver.Priority = 5;
        receiver.Connection = &far;
        receiver.CanConnect = true;
        receiver.SetConnected(true);
        sender.Node = 12;
        sender.Priority = 50;
        sender.Location = "far";
        sender.Connection = &home;
        sender.CanConnect = true;
        sender.SetConnected(true);
        // Spins the event loop in 5 ms slices until the sender reports IsPrimary, so no message is
        // sent before that.
        while (!sender.IsPrimary())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ~LinkedExchanges()
    {
        sender.SetConnected(false);
        receiver.SetConnected(false);
        home.Shutdown();
        far.Shutdown();
    }
    void Send(const std::vector<uint8_t>& bytes)
    {
        // Only queues the message; it arrives while the caller processes events, which is why
        // callers wait on the sink's count.
        sender.Connection->SendToNodes(&sender, 0, TConMsg(bytes.data(), bytes.size()), false);
    }

private:
    // Declared before the nodes, so the exchanges exist when the constructor wires the nodes to
    // them and are destroyed after the nodes.
    TConExchange home, far;
    SinkNode receiver;
    TConNode sender;
};

// The reference: the same packets over one plain loopback connection.
class PlainRelay {
public:
    explicit PlainRelay(Sink* sink) : m_sink(sink)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        m_out.connectToHost(QHostAddress::LocalHost, m_server.serverPort());
        // Blocks until connected; the accepting side then appears only through the event loop,
        // hence the wait loop below.
        m_out.waitForConnected();
        // LowDelayOption turns off Nagle's delay on both ends, so small writes are not held back.
        m_out.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        while (!m_server.hasPendingConnections())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        m_in = m_server.nextPendingConnection();
        m_in->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QObject::connect(m_in, &QTcpSocket::readyRead, [this] { Read(); });
    }
    void Send(const std::vector<uint8_t>& bytes)
    {
        char header[6];
        // Five bytes of frame header: '@' and the size as four hex digits, e.g. 1024 gives
        // "@0400"; the sixth byte only holds snprintf's terminator and is not sent.
        std::snprintf(header, sizeof header, "@%04X", unsigned(bytes.size()));
        m_out.write(header, 5);
        m_out.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    }

private:
    void Read()
    {
        // TCP may deliver part of a frame or several frames at once, so bytes gather here until
        // whole frames can be cut out.
        m_buffer += m_in->readAll();
        qsizetype at = 0;
        while (m_buffer.size() - at >= 7) {
            const size_t n = size_t(m_buffer.mid(at + 1, 4).toUInt(nullptr, 16));
            // An incomplete frame stops the loop, e.g. with 1529 bytes buffered the first
            // 1029-byte frame is taken, the remaining 500 are too few and stay for the next
            // readyRead.
            if (m_buffer.size() - at < qsizetype(5 + n))
                break;
            m_sink->Take(reinterpret_cast<const uint8_t*>(m_buffer.constData() + at + 5), n);
            at += qsizetype(5 + n);
        }
        // Drops only the consumed frames, keeping any partial one at the front.
        m_buffer.remove(0, at);
    }

    Sink* m_sink;
    QTcpServer m_server;
    QTcpSocket m_out;
    QTcpSocket* m_in = nullptr;
    QByteArray m_buffer;
};

template <typename Path>
void Throughput(benchmark::State& state)
{
    Sink sink;
    Path path(&sink);
    uint32_t seq = 0;
    std::vector<std::vector<uint8_t>> burst;
    for (auto _ : state) {
        // Messages are built with timing paused, so only sending and delivery are measured.
        state.PauseTiming();
        burst.clear();
        for (int k = 0; k < kBurst; ++k)
            burst.push_back(MakeMessage(seq++));
        // The sink lives across iterations, so the target is its current count plus this burst.
        const int target = sink.received + kBurst;
        state.ResumeTiming();
        for (const auto& msg : burst)
            path.Send(msg);
        while (sink.received < target)
            QCoreApplication::processEvents();
    }
    // Items per second then reads as messages per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * kBurst);
}

template <typename Path>
void Latency(benchmark::State& state)
{
    Sink sink;
    Path path(&sink);
    std::vector<double> latencies;
    sink.latenciesUs = &latencies;
    uint32_t seq = 0;
    for (auto _ : state) {
        latencies.clear();
        const int total = 2000;
        const int start = sink.received;
        // The schedule is absolute: next advances by 1,000,000 ns per message, so 2,000 messages
        // take about 2 s at 1,000 per second, and a late send does not push back the later ones.
        int64_t next = NowNs();
        for (int n = 0; n < total; ++n) {
            while (NowNs() < next)
                QCoreApplication::processEvents();
            path.Send(MakeMessage(seq++));
            next += 1000000;
        }
        while (sink.received < start + total)
            QCoreApplication::processEvents();
    }
    // The indices taken below are size/2 for the median and size*99/100 for p99, e.g. 1000 and
    // 1980 for 2,000 latencies. With Iterations(1) the samples all come from one run, since each
    // iteration clears them.
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        state.counters["median_us"] = latencies[latencies.size() / 2];
        state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    }
}

BENCHMARK_TEMPLATE(Throughput, LinkedExchanges)->Name("BM_LinkedThroughput")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Throughput, PlainRelay)->Name("BM_PlainThroughput")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Latency, LinkedExchanges)->Name("BM_LinkedLatency")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_TEMPLATE(Latency, PlainRelay)->Name("BM_PlainLatency")->Unit(benchmark::kMillisecond)->Iterations(1);

using Reporter = benchratio::LatencyReporter;

}  // namespace

int main(int argc, char** argv)
{
    // The application object must exist before any socket or event processing in the benchmarks.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    benchratio::PrintRatio(reporter.rates, "BM_LinkedThroughput", "BM_PlainThroughput", "messages/s");
    auto figure = [&](const std::string& key) {
        const auto it = reporter.latency.find(key);
        // A missing key, e.g. when a filter skipped that benchmark, prints as -1.
        return it == reporter.latency.end() ? -1.0 : it->second;
    };
    std::printf("latency at 1000 messages/s through two linked exchanges: median %.1f us, p99 %.1f us; "
                "plain connection: median %.1f us, p99 %.1f us\n",
                figure("BM_LinkedLatency/iterations:1/median_us"), figure("BM_LinkedLatency/iterations:1/p99_us"),
                figure("BM_PlainLatency/iterations:1/median_us"), figure("BM_PlainLatency/iterations:1/p99_us"));
    return 0;
}
