// The altimeter program under load: its main window shown (under Xvfb when a display is
// there, tools/bench.sh runs it so; else offscreen) in free-running mode with raw logging,
// fed replies through a pty by a writer thread that plays the altimeter.
// Figures, all in CPU time of the program (every thread but the writer's):
// - its share of one core idle (port open, nothing received), at 20 and at 1,000 replies
//   per second (one reply per write, as an altimeter sends them), and the CPU time of one
//   screen update (20 replies per second give one update each; the idle share is taken off),
//   all in the steady state of a program that has run a while (terminal pane full);
// - replies per second through the window when they come as fast as the pty carries them.
// Every run checks its result: the log holds exactly the replies sent, in order; the
// history's newest sample, the read-out, the chart's newest point and the terminal's
// last rows show the last replies. A failed check stops the benchmark with an error.
// Reference for the flood: a bare reader on its own thread that reads the same pty in
// 64 KiB reads from the same batched writes and compares the bytes with those sent - all
// the pty can carry; the window can only do less.
#include "app/AltChart.h"
#include "app/ComTerminal.h"
#include "app/LedLabel.h"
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
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <pty.h>
#include <sstream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kPacedTime = std::chrono::seconds(10);
constexpr uint64_t kFloodReplies = 45000;  // one log file holds up to 50,000 records

double CpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Reply number i: a free-running altitude that moves by a centimetre each time, well
// inside every gate, so each reply becomes the newest sample as sent.
std::string Reply(uint64_t i)
{
    const uint64_t step = i % 200;
    const uint64_t cm = 1000 + (step < 100 ? step : 200 - step);
    return std::to_string(cm / 100) + "." + (cm % 100 < 10 ? "0" : "") + std::to_string(cm % 100) + "M\r\n";
}

// A pty whose slave is linked as COM1 in a private ports folder.
struct Line {
    int master = -1, slave = -1;
    Line()
    {
        openpty(&master, &slave, nullptr, nullptr, nullptr);
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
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

bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w > 0)
            done += size_t(w);
        else if (w < 0 && errno != EINTR && errno != EAGAIN)
            return false;
    }
    return true;
}

// Plays the altimeter on its own thread: paced at `rate` replies per second for
// kPacedTime, one write per reply; or (rate 0) kFloodReplies replies as fast as the pty
// takes them, one write per reply or (batched) in writes of about 4 KiB. Keeps what it
// sent and its own CPU time.
struct Writer {
    std::atomic<bool> done{false};
    bool ok = true;
    uint64_t sent = 0;
    double cpu = 0;
    std::thread thread;
    Writer(int fd, int rate, bool batched = false)
    {
        thread = std::thread([this, fd, rate, batched] {
            if (rate == 0 && !batched) {
                while (sent < kFloodReplies && ok)
                    ok = WriteAll(fd, Reply(sent++));
            } else if (rate == 0) {
                std::string batch;
                while (sent < kFloodReplies && ok) {
                    batch.clear();
                    while (batch.size() < 4000 && sent < kFloodReplies)
                        batch += Reply(sent++);
                    ok = WriteAll(fd, batch);
                }
            } else {
                const auto start = Clock::now();
                auto next = start;
                while (Clock::now() - start < kPacedTime && ok) {
                    ok = WriteAll(fd, Reply(sent++));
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

// Runs the event loop until `ready` holds or the deadline passes; false on the deadline.
// The condition is looked at every 100 ms, which adds no measurable load to the program.
bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds deadline)
{
    const auto end = Clock::now() + deadline;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (ready() || Clock::now() > end)
            loop.quit();
    });
    check.start(100);
    if (!ready())
        loop.exec();
    return ready();
}

// Runs the event loop for a while, with no timer of its own but the one that ends it.
void RunEvents(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Expected(uint64_t count)
{
    std::string all;
    for (uint64_t i = 0; i < count; ++i)
        all += Reply(i);
    return all;
}

// The last `rows` lines of the terminal pane, each without its line end, oldest first.
std::vector<std::string> TerminalRows(app::ComTerminal* terminal, int rows)
{
    terminal->Flush();
    QStringList all = terminal->toPlainText().split(u'\n');
    if (!all.isEmpty() && all.back().isEmpty())
        all.removeLast();  // after the last line end
    std::vector<std::string> out;
    for (qsizetype i = std::max<qsizetype>(0, all.size() - rows); i < all.size(); ++i)
        out.push_back(all[i].toStdString());
    return out;
}

struct Result {
    uint64_t sent = 0, logged = 0;
    uint64_t dropped = 0;  // bytes the port could not keep (flood only)
    uint64_t spliced = 0;  // logged records that are no reply sent (flood only)
    double seconds = 0, cpu = 0;
    std::string error;  // empty when every check passed
};

// The records of a raw log, each with its line end; the closing line left out.
std::vector<std::string> LogRecords(const std::string& log)
{
    std::vector<std::string> records;
    for (size_t at = 0; at < log.size();) {
        const size_t end = log.find('\n', at);
        const std::string record = log.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
        if (record.rfind("Total", 0) != 0)
            records.push_back(record);
        at = end == std::string::npos ? log.size() : end + 1;
    }
    return records;
}

// One run of the window: `rate` replies per second (0 = flood, -1 = idle).
Result RunWindow(int rate)
{
    Line line;
    const std::string logs = platform::ConfigDir() + "/logs";
    fs::remove_all(logs);
    fs::create_directories(logs);
    auto w = std::make_unique<TfrmVeltrom>();
    w->FormCreate();
    ::close(line.slave);
    line.slave = -1;
    w->SetAltMode(amFreeRunning);
    w->SetLogFormat(lfRaw);
    w->Logger()->TimeStamp = false;
    w->Logger()->ContinueLog = false;
    w->Logger()->ChooseFile = [&](const app::LogSaveRequest&) { return std::optional<std::string>(logs + "/run.txt"); };
    w->mnuLogRecordClick();
    // As after a while of running: the terminal pane full, so its scroll bars stand still
    // (while it fills, every line moves them and they repaint, a cost only of the start).
    for (int i = 0; i < app::ComTerminal::kRows; ++i)
        w->ComTerminal->AppendBytes("0.00M\r\n");
    w->ComTerminal->Flush();
    w->show();
    // Settled: shown, laid out and painted once before measuring.
    RunEvents(std::chrono::milliseconds(500));

    Result r;
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    QElapsedTimer clock;
    clock.start();
    if (rate < 0) {
        RunEvents(kPacedTime);
        r.seconds = double(clock.elapsed()) / 1000.0;
        r.cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    } else {
        Writer writer(line.master, rate);
        // Paced: every reply is logged. Flood: the port's input queue may overflow, so the
        // run ends when the writer is done, the port is empty and the log stands still.
        int64_t lastCount = -1;
        const bool taken = WaitFor(
            [&] {
                if (!writer.done)
                    return false;
                if (rate > 0)
                    return uint64_t(w->Logger()->RecordCount) >= writer.sent;
                const int64_t count = w->Logger()->RecordCount;
                const bool still = count == lastCount && w->DcComPort1->InQue() == 0;
                lastCount = count;
                return still;
            },
            kPacedTime + std::chrono::seconds(30));
        r.seconds = double(clock.elapsed()) / 1000.0;
        writer.thread.join();
        r.sent = writer.sent;
        r.cpu = CpuSeconds(RUSAGE_SELF) - cpu0 - writer.cpu;
        r.logged = uint64_t(w->Logger()->RecordCount);
        r.dropped = w->DcComPort1->Device()->Stats().dropped;
        if (!writer.ok)
            r.error = "writing to the pty failed";
        else if (!taken)
            r.error = "not every reply was logged (" + std::to_string(w->Logger()->RecordCount) + " of " +
                      std::to_string(r.sent) + ", " + std::to_string(w->DcComPort1->InQue()) +
                      " bytes waiting in the port, " + std::to_string(w->DcComPort1->Device()->Stats().dropped) +
                      " dropped)";
    }
    w->mnuLogRecordClick();

    if (r.error.empty() && rate == 0) {
        // Flood: the log holds replies in the order sent, some missing where the port's
        // queue overflowed; a record cut from two replies by a dropped run is counted.
        const auto records = LogRecords(ReadFile(logs + "/run.txt"));
        uint64_t next = 0;
        for (const std::string& record : records) {
            uint64_t j = next;
            while (j < r.sent && j < next + 4096 && Reply(j) != record)
                ++j;
            if (j < r.sent && Reply(j) == record)
                next = j + 1;
            else
                ++r.spliced;
        }
        if (records.size() != r.logged)
            r.error = "the log does not hold the records counted";
        else if (r.spliced * 100 > r.logged + 100)
            r.error = "more than one record in a hundred is no reply sent";
    }
    if (r.error.empty() && rate > 0) {
        // The log: every reply, in order, nothing else but the closing line.
        const std::string expected = Expected(r.sent);
        const std::string log = ReadFile(logs + "/run.txt");
        if (log.compare(0, expected.size(), expected) != 0 || log.find("Total", expected.size()) != expected.size())
            r.error = "the log differs from the replies sent";
        // The newest state on the screen once the pending frame is shown.
        const std::string last = Reply(r.sent - 1);
        const double alt = std::stod(last);
        const QString shown = QString::fromStdString(TfrmVeltrom::FormatAltitude(alt));
        if (r.error.empty() && w->FreeRunHistory().Samples[20].Alt != alt)
            r.error = "the history's newest sample is not the last reply";
        if (r.error.empty() && !WaitFor([&] { return w->stAltFR->text() == shown; }, std::chrono::seconds(5)))
            r.error = "the read-out does not show the last reply";
        if (r.error.empty() && (w->chartAlt->Plotted().current.empty() || w->chartAlt->Plotted().current.back() != alt))
            r.error = "the chart's newest point is not the last reply";
        const auto rows = TerminalRows(w->ComTerminal, 10);
        for (size_t k = 0; r.error.empty() && k < rows.size(); ++k) {
            const std::string reply = Reply(r.sent - rows.size() + k);
            if (rows.size() != std::min<uint64_t>(10, r.sent) || rows[k] != reply.substr(0, reply.size() - 2))
                r.error = "the terminal's last rows are not the last replies";
        }
    }
    w->close();
    return r;
}

void Report(benchmark::State& state, const Result& r)
{
    if (!r.error.empty())
        state.SkipWithError(r.error.c_str());
    state.SetIterationTime(r.seconds);
    state.counters["cpu_pct"] = 100.0 * r.cpu / r.seconds;
    if (r.sent)
        state.counters["replies"] = double(r.sent);
}

double g_idlePct = -1;

void Idle(benchmark::State& state)
{
    for (auto _ : state) {
        const Result r = RunWindow(-1);
        g_idlePct = 100.0 * r.cpu / r.seconds;
        Report(state, r);
    }
}

void Paced(benchmark::State& state)
{
    const int rate = int(state.range(0));
    for (auto _ : state) {
        const Result r = RunWindow(rate);
        Report(state, r);
        state.SetItemsProcessed(int64_t(r.sent));
        if (g_idlePct >= 0 && r.sent)
            state.counters["us_per_reply_above_idle"] = (r.cpu - g_idlePct / 100.0 * r.seconds) * 1e6 / double(r.sent);
    }
}

void Flood(benchmark::State& state)
{
    for (auto _ : state) {
        const Result r = RunWindow(0);
        Report(state, r);
        state.SetItemsProcessed(int64_t(r.logged));
        state.counters["sent"] = double(r.sent);
        state.counters["lost"] = double(r.sent - std::min(r.sent, r.logged));
        state.counters["dropped_bytes"] = double(r.dropped);
        state.counters["spliced"] = double(r.spliced);
        state.counters["cpu_us_per_reply"] = r.logged ? r.cpu * 1e6 / double(r.logged) : 0;
    }
}

// Reference: the same batched writes, and a reader that only drains the pty in large
// reads and compares every byte with what was sent.
void BareReader(benchmark::State& state)
{
    const std::string expected = Expected(kFloodReplies);
    for (auto _ : state) {
        Line line;
        termios t{};
        tcgetattr(line.slave, &t);
        cfmakeraw(&t);
        tcsetattr(line.slave, TCSANOW, &t);
        const int fd = line.slave;
        std::string got;
        got.reserve(expected.size());
        QElapsedTimer clock;
        clock.start();
        double readerCpu = 0;
        std::thread reader([&] {
            std::vector<char> buf(1 << 16);
            while (got.size() < expected.size()) {
                const ssize_t n = ::read(fd, buf.data(), buf.size());
                if (n <= 0)
                    break;
                got.append(buf.data(), size_t(n));
            }
            readerCpu = CpuSeconds(RUSAGE_THREAD);
        });
        uint64_t sent = 0;
        bool ok = false;
        {
            Writer writer(line.master, 0, true);
            writer.thread.join();
            sent = writer.sent;
            ok = writer.ok;
        }
        reader.join();
        const double seconds = double(clock.elapsed()) / 1000.0;
        if (!ok || sent != kFloodReplies || got != expected)
            state.SkipWithError("the bytes read differ from those sent");
        state.SetIterationTime(seconds);
        state.SetItemsProcessed(int64_t(sent));
        state.counters["cpu_us_per_reply"] = readerCpu * 1e6 / double(sent);
    }
}

}  // namespace

BENCHMARK(Idle)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(Paced)->Arg(20)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(Flood)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BareReader)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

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
    if (!std::getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    std::printf("platform: %s\n", qPrintable(QGuiApplication::platformName()));
    platform::NumberFormat::SetDecimalSeparator('.');
    const auto rates = benchratio::RunAll(argc, argv);
    benchratio::PrintRatio(rates, "Flood/iterations:1/manual_time", "BareReader/iterations:1/manual_time", "replies/s");
    fs::remove_all(root);
    return 0;
}
