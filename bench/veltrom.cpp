// The altimeter program under load: a running main window (offscreen) in ASCII
// interrogation with processed logging, fed node replies through a pty by a writer thread
// that plays the altimeter. Figures: replies logged per second when the writer sends as
// fast as the pty takes them, replies lost, the window's CPU time per 1,000 replies, and
// its share of one core at 1,000 replies per second. Reference: a bare reader that only
// drains the same pty, measured in the same run.
#include "app/TextLogger.h"
#include "app/VeltromWindow.h"
#include "app/comms/DcComms.h"
#include "bench/support/BenchRatio.h"
#include "platform/Folders.h"
#include "platform/NumberFormat.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <pty.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kRunTime = std::chrono::seconds(10);

double CpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A pty whose slave is linked as COM1 in a private ports folder.
struct Line {
    int master = -1, slave = -1;
    Line()
    {
        openpty(&master, &slave, nullptr, nullptr, nullptr);
        char name[128] = {};
        ptsname_r(master, name, sizeof name);
        const std::string link = platform::PortsDir() + "/COM1";
        fs::remove(link);
        fs::create_symlink(name, link);
    }
    ~Line()
    {
        ::close(master);
        if (slave >= 0)
            ::close(slave);
        fs::remove(platform::PortsDir() + "/COM1");
    }
};

// Writes node replies A..H in turn for kRunTime, as fast as the pty takes them (rate 0)
// or paced at `rate` replies per second; counts what it sent and its own CPU time.
struct Writer {
    std::atomic<bool> done{false};
    uint64_t sent = 0;
    double cpu = 0;
    std::thread thread;
    Writer(int fd, int rate)
    {
        thread = std::thread([this, fd, rate] {
            const auto start = Clock::now();
            auto next = start;
            while (Clock::now() - start < kRunTime) {
                const std::string reply =
                    std::string(1, char('A' + sent % 8)) + std::to_string(10 + sent % 50) + ".25M\r\n";
                size_t done = 0;
                while (done < reply.size()) {
                    const ssize_t w = ::write(fd, reply.data() + done, reply.size() - done);
                    if (w > 0)
                        done += size_t(w);
                }
                ++sent;
                if (rate > 0) {
                    next += std::chrono::microseconds(1000000 / rate);
                    std::this_thread::sleep_until(next);
                }
            }
            cpu = CpuSeconds(RUSAGE_THREAD);
            done = true;
        });
    }
    ~Writer()
    {
        if (thread.joinable())
            thread.join();
    }
};

uint64_t LoggedRecords(const std::string& folder)
{
    uint64_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line))
            if (!line.empty() && line[0] != '"' && line.rfind("Total", 0) != 0)
                ++n;
    }
    return n;
}

struct Result {
    uint64_t sent = 0, logged = 0;
    double seconds = 0, cpu = 0;
};

Result RunWindow(int rate)
{
    Line line;
    const std::string logs = platform::ConfigDir() + "/logs-" + std::to_string(rate);
    fs::remove_all(logs);
    fs::create_directories(logs);
    auto w = std::make_unique<TfrmVeltrom>();
    w->FormCreate();
    ::close(line.slave);
    line.slave = -1;
    w->SetAltMode(amASCIIInterrogate);
    w->SetAutoInterrogate(false);
    w->SetNodes(0xFF);
    w->SetLogFormat(lfProcessed);
    w->Logger->TimeStamp = true;
    w->Logger->ContinueLog = true;
    w->Logger->ChooseFile = [&](const app::TLogSaveRequest&) { return std::optional<std::string>(logs + "/run.csv"); };
    w->mnuLogRecordClick();
    w->show();

    Result r;
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    QElapsedTimer clock;
    clock.start();
    {
        Writer writer(line.master, rate);
        // The event loop runs (and sleeps when idle) until the writer has finished and the
        // window has taken what was still on the line.
        QEventLoop loop;
        QTimer check;
        auto lastChange = Clock::now();
        int64_t seen = -1;
        QObject::connect(&check, &QTimer::timeout, [&] {
            const int64_t stored = w->Logger->RecordCount;
            if (stored != seen) {
                seen = stored;
                lastChange = Clock::now();
            }
            if (writer.done && Clock::now() - lastChange > std::chrono::milliseconds(500))
                loop.quit();
        });
        check.start(20);
        loop.exec();
        r.seconds = double(clock.elapsed()) / 1000.0;
        r.sent = writer.sent;
        writer.thread.join();
        r.cpu = CpuSeconds(RUSAGE_SELF) - cpu0 - writer.cpu;
    }
    w->mnuLogRecordClick();
    r.logged = LoggedRecords(logs);
    w->close();
    return r;
}

void Flood(benchmark::State& state)
{
    for (auto _ : state) {
        const Result r = RunWindow(0);
        state.SetIterationTime(r.seconds);
        state.SetItemsProcessed(int64_t(r.logged));
        state.counters["sent"] = double(r.sent);
        state.counters["lost"] = double(r.sent - std::min(r.sent, r.logged));
        state.counters["cpu_ms_per_1000"] = r.logged ? r.cpu * 1e6 / double(r.logged) : 0;
    }
}
BENCHMARK(Flood)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void At1000PerSecond(benchmark::State& state)
{
    for (auto _ : state) {
        const Result r = RunWindow(1000);
        state.SetIterationTime(r.seconds);
        state.SetItemsProcessed(int64_t(r.logged));
        state.counters["lost"] = double(r.sent - std::min(r.sent, r.logged));
        state.counters["core_share_pct"] = 100.0 * r.cpu / r.seconds;
    }
}
BENCHMARK(At1000PerSecond)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Reference: the same writer, and a reader that only drains the pty and counts lines.
void BareReader(benchmark::State& state)
{
    for (auto _ : state) {
        Line line;
        const int fd = ::open(ptsname(line.master), O_RDONLY | O_NOCTTY);
        termios t{};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
        uint64_t lines = 0;
        QElapsedTimer clock;
        clock.start();
        std::atomic<bool> stop{false};
        std::thread reader([&] {
            char buf[4096];
            while (!stop) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                for (ssize_t i = 0; i < n; ++i)
                    lines += buf[i] == '\n';
            }
        });
        uint64_t sent = 0;
        {
            Writer writer(line.master, 0);
            writer.thread.join();
            sent = writer.sent;
        }
        while (lines < sent)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state.SetIterationTime(double(clock.elapsed()) / 1000.0);
        stop = true;
        ::write(line.master, "\n", 1);
        reader.join();
        ::close(fd);
        state.SetItemsProcessed(int64_t(lines));
    }
}
BENCHMARK(BareReader)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    char root[] = "/tmp/bench-veltrom-XXXXXX";
    if (!mkdtemp(root))
        return 1;
    for (const char* var : {"XDG_CONFIG_HOME", platform::kRegistryDirVar, platform::kPortsDirVar}) {
        const std::string path = std::string(root) + "/" + var;
        platform::MakePath(path);
        setenv(var, path.c_str(), 1);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    platform::NumberFormat::SetDecimalSeparator('.');
    const auto rates = benchratio::RunAll(argc, argv);
    benchratio::PrintRatio(rates, "Flood/iterations:1/manual_time", "BareReader/iterations:1/manual_time", "replies/s");
    fs::remove_all(root);
    return 0;
}
