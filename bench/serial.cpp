// The serial receive path against the simulated altimeter (tools/altsim on a pty):
// - latency from altsim writing a line's last byte to the OnRxFlag handler running on the
//   main thread (median and 99th percentile over 10,000 lines), against a reference
//   reader that polls the same pty directly on a thread of its own (and once more with
//   no pause before each event wait, RxSleepTime 0);
// - sustained lines per second through the port, the received stream compared with the
//   sent one line by line in order (a line changed, repeated or out of order is an error,
//   a missing one counts as lost), against the same reference reader;
// - pump wake-ups while the line is idle.
// altsim stamps each reply with the monotonic clock once its last byte is written; the
// receivers stamp lines with the same clock.
#include "app/ReceivePath.h"
#include "app/comms/DcComms.h"
#include "platform/Folders.h"
#include "tests/support/AltSimProcess.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int64_t NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string g_folder;

// One altsim running free at a given rate; stopped with the object.
class Sim {
public:
    Sim(unsigned port, double rate, uint64_t count)
        : m_log(g_folder + "/replies-" + std::to_string(port) + ".log"),
          m_process(std::string(DOV_BINARY_DIR) + "/altsim", port, Args(rate, count, ClearedLog()))
    {
    }
    const std::string& Link() const { return m_process.Link(); }

    // The replies in the order sent, with the monotonic microseconds of each last byte.
    std::vector<testsupport::LoggedReply> Sent() const { return testsupport::ReadAltSimLog(m_log); }

private:
    const std::string& ClearedLog() const
    {
        ::unlink(m_log.c_str());
        return m_log;
    }
    static std::vector<std::string> Args(double rate, uint64_t count, const std::string& log)
    {
        return {"--rate", std::to_string(rate), "--count", std::to_string(count), "--step", "0.01", "--log", log};
    }

    std::string m_log;
    testsupport::AltSimProcess m_process;
};

struct Received {
    std::vector<std::pair<std::string, int64_t>> lines;  // line, receive time
    int64_t openedUs = 0;
    uint64_t idleWakeups = 0;
};

void Cut(std::string& buffer, Received& out)
{
    const int64_t now = NowUs();
    size_t p;
    while ((p = buffer.find('\n')) != std::string::npos) {
        out.lines.emplace_back(buffer.substr(0, p + 1), now);
        buffer.erase(0, p + 1);
    }
}

// Through the component: the program's event set, settings, framer and handler shape (on
// an input overflow the framer drops the line whose end was lost).
Received ThroughPort(unsigned number, size_t count, uint32_t rxSleepTime = 1)
{
    Received r;
    TDcComPort port;
    port.SetPort(number);
    port.SetRxSleepTime(rxSleepTime);
    port.SetEvents(ComEventBit(evRxFlag) | ComEventBit(evError) | ComEventBit(evRx80Full));
    app::RxFramer framer;
    QEventLoop loop;
    port.OnError = [&](QObject*, uint32_t errors) {
        if (errors & platform::serial::CE_RXOVER)
            framer.Overrun(false, '\n');
    };
    port.OnRxFlag = [&](QObject*, uint32_t n) {
        std::string s;
        if (port.ReadStr(s, n, true) > 0)
            framer.Append(s);
        const int64_t now = NowUs();
        while (framer.ExtractLine('\n'))
            r.lines.emplace_back(framer.RxLine(), now);
        framer.Trim();
        if (r.lines.size() >= count)
            loop.quit();
    };
    r.openedUs = NowUs();
    port.Open();
    if (!port.Connected())
        return r;
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    // Idle: no bytes come any more; the pump must not wake.
    const uint64_t before = port.Device()->Stats().wakeups;
    QEventLoop idle;
    QTimer::singleShot(500, &idle, &QEventLoop::quit);
    idle.exec();
    r.idleWakeups = port.Device()->Stats().wakeups - before;
    return r;
}

// Reference: a thread polling the pty directly, no component, no hand-over.
Received Direct(const std::string& path, size_t count)
{
    Received r;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return r;
    termios t {};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    r.openedUs = NowUs();
    std::thread reader([&] {
        std::string buffer;
        char buf[4096];
        const int64_t deadline = NowUs() + 120000000;
        while (r.lines.size() < count && NowUs() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0)
                continue;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                buffer.append(buf, static_cast<size_t>(n));
                Cut(buffer, r);
            }
        }
    });
    reader.join();
    ::close(fd);
    return r;
}

struct Figures {
    double medianUs = 0, p99Us = 0, linesPerSecond = 0;
    size_t matched = 0, lost = 0, wrong = 0;
};

// The received lines compared with the sent ones in order: each must be the next reply
// sent, or a later one (the ones skipped are lost); a line that is no later reply
// (changed, repeated or out of order) is wrong. Latency of each line sent after the
// receiver opened, and the sustained rate.
Figures Measure(const Sim& sim, const Received& r, size_t count)
{
    Figures f;
    const auto sent = sim.Sent();
    std::vector<double> latencies;
    size_t next = 0;
    for (const auto& [line, at] : r.lines) {
        size_t j = next;
        while (j < sent.size() && sent[j].reply != line)
            ++j;
        if (j == sent.size()) {
            ++f.wrong;
            continue;
        }
        f.lost += j - next;
        next = j + 1;
        ++f.matched;
        if (sent[j].monotonicUs > r.openedUs)
            latencies.push_back(static_cast<double>(at - sent[j].monotonicUs));
    }
    // Replies altsim logged as sent that never arrived.
    f.lost += std::min(sent.size(), count) > next ? std::min(sent.size(), count) - next : 0;
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        f.medianUs = latencies[latencies.size() / 2];
        f.p99Us = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    }
    if (r.lines.size() > 1) {
        const double seconds = static_cast<double>(r.lines.back().second - r.lines.front().second) / 1e6;
        f.linesPerSecond = seconds > 0 ? static_cast<double>(r.lines.size() - 1) / seconds : 0;
    }
    return f;
}

std::map<std::string, Figures> g_figures;
uint64_t g_idleWakeups = 0;

void Report(benchmark::State& state, const Figures& f)
{
    state.counters["median_us"] = f.medianUs;
    state.counters["p99_us"] = f.p99Us;
    state.counters["lines_per_s"] = f.linesPerSecond;
    state.counters["lost"] = static_cast<double>(f.lost);
    state.counters["wrong"] = static_cast<double>(f.wrong);
    if (f.wrong > 0)
        state.SkipWithError("lines received that are not the replies sent, in order");
}

constexpr size_t kLatencyLines = 10000;
constexpr double kLatencyRate = 1000;    // lines per second, paced
constexpr size_t kRateLines = 100000;
constexpr double kTargetRate = 20000;

void LatencyThroughPort(benchmark::State& state)
{
    for (auto _ : state) {
        Sim sim(21, kLatencyRate, kLatencyLines);
        const Received r = ThroughPort(21, kLatencyLines);
        const Figures f = Measure(sim, r, kLatencyLines);
        g_figures["latency port"] = f;
        g_idleWakeups = r.idleWakeups;
        state.SetIterationTime(f.medianUs / 1e6);
        Report(state, f);
    }
}

// The same without the event thread's pause before each wait (RxSleepTime 0), to show
// what the pause costs.
void LatencyThroughPortNoPause(benchmark::State& state)
{
    for (auto _ : state) {
        Sim sim(25, kLatencyRate, kLatencyLines);
        const Received r = ThroughPort(25, kLatencyLines, 0);
        const Figures f = Measure(sim, r, kLatencyLines);
        g_figures["latency port no pause"] = f;
        state.SetIterationTime(f.medianUs / 1e6);
        Report(state, f);
    }
}

void LatencyDirect(benchmark::State& state)
{
    for (auto _ : state) {
        Sim sim(22, kLatencyRate, kLatencyLines);
        const Received r = Direct(sim.Link(), kLatencyLines);
        const Figures f = Measure(sim, r, kLatencyLines);
        g_figures["latency direct"] = f;
        state.SetIterationTime(f.medianUs / 1e6);
        Report(state, f);
    }
}

void RateThroughPort(benchmark::State& state)
{
    for (auto _ : state) {
        Sim sim(23, kTargetRate, kRateLines);
        const Received r = ThroughPort(23, kRateLines);
        const Figures f = Measure(sim, r, kRateLines);
        g_figures["rate port"] = f;
        state.SetIterationTime(f.linesPerSecond > 0 ? kRateLines / f.linesPerSecond : 1);
        Report(state, f);
    }
}

void RateDirect(benchmark::State& state)
{
    for (auto _ : state) {
        Sim sim(24, kTargetRate, kRateLines);
        const Received r = Direct(sim.Link(), kRateLines);
        const Figures f = Measure(sim, r, kRateLines);
        g_figures["rate direct"] = f;
        state.SetIterationTime(f.linesPerSecond > 0 ? kRateLines / f.linesPerSecond : 1);
        Report(state, f);
    }
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}  // namespace

BENCHMARK(LatencyThroughPort)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(LatencyThroughPortNoPause)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(LatencyDirect)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(RateThroughPort)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RateDirect)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    const char* base = std::getenv("TMPDIR");
    g_folder = std::string(base && *base ? base : "/tmp") + "/serialbench-XXXXXX";
    if (!::mkdtemp(g_folder.data()))
        return 1;
    ::setenv(platform::kPortsDirVar, g_folder.c_str(), 1);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto& lp = g_figures["latency port"];
    const auto& ln = g_figures["latency port no pause"];
    const auto& ld = g_figures["latency direct"];
    const auto& rp = g_figures["rate port"];
    const auto& rd = g_figures["rate direct"];
    std::printf("\nlatency, last byte written -> OnRxFlag on the main thread, %zu lines at %.0f/s:\n", kLatencyLines, kLatencyRate);
    std::printf("  port:      median %.0f us, 99th percentile %.0f us, lost %zu (goal: median below 1000 us)\n", lp.medianUs,
                lp.p99Us, lp.lost);
    std::printf("  port with RxSleepTime 0: median %.0f us, 99th percentile %.0f us, lost %zu\n", ln.medianUs, ln.p99Us, ln.lost);
    std::printf("  reference: median %.0f us, 99th percentile %.0f us (thread polling the pty directly)\n", ld.medianUs, ld.p99Us);
    if (ld.medianUs > 0)
        std::printf("  ratio port / reference: median %.2f, 99th percentile %.2f\n", lp.medianUs / ld.medianUs,
                    ld.p99Us > 0 ? lp.p99Us / ld.p99Us : 0.0);
    std::printf("sustained rate, %zu lines sent at %.0f/s, compared with those sent in order:\n", kRateLines, kTargetRate);
    std::printf("  port:      %.0f lines/s, lost %zu, wrong %zu (goal: %.0f lines/s, none lost)\n", rp.linesPerSecond,
                rp.lost, rp.wrong, kTargetRate);
    std::printf("  reference: %.0f lines/s, lost %zu, wrong %zu\n", rd.linesPerSecond, rd.lost, rd.wrong);
    if (rd.linesPerSecond > 0)
        std::printf("  ratio port / reference: %.2f\n", rp.linesPerSecond / rd.linesPerSecond);
    std::printf("pump wake-ups in 500 ms of idle line: %llu (goal: 0)\n", static_cast<unsigned long long>(g_idleWakeups));
    ::nftw(g_folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
