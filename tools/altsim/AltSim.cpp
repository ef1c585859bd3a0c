// altsim: a simulated altimeter on a pty pair. The slave end is linked as COM<N> in a
// ports folder, so the altimeter program (or a test) opens it like a serial port; the
// simulator answers interrogations, can run free, adds noise on request, and writes
// every reply it sends, time-stamped, to a file of its own.
#include "platform/DateTime.h"
#include "platform/Folders.h"
#include "platform/StrictNumbers.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <random>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kHelp = R"(Usage: altsim [options]

A simulated underwater altimeter on a pseudo-terminal. The pty's slave end is linked
as COM<N> in the ports folder, where the altimeter program looks for its port.

Where:
  --ports DIR        ports folder (default: $DOVRANE_PORTS_DIR, else
                     ~/.config/Dovrane/ports)
  --port N           port number: the link is DIR/COM<N> (default 1)
  --log FILE         append every reply sent to FILE, one line each:
                     <local date and time> TAB <monotonic microseconds> TAB <reply>
                     (control bytes, backslash and bytes >= 0x7F written as \r, \n,
                     \t, \\ or \xHH); the time is taken when its last byte is written

What it answers:
  --nodes LETTERS    addressed nodes present on the bus, from A..H (default A);
                     "A".."H" is answered by that node, "*" by every node in turn,
                     as <letter><metres>M CR LF
  --no-z             no "Z" altimeter (by default "Z" is answered as <metres>M CR LF)
  --format F         form of "Z" and free-running replies: free (12.34M CR LF,
                     the default), t (fixed 7-character frames T + 6 hex digits of
                     200 ns counts, no line end) or dbt ($SDDBT,<feet>,f,<metres>,M,
                     <fathoms>,F CR LF)
  --rate HZ          run free: send HZ replies per second in that form (0: only
                     answer interrogations, the default)
  --count N          stop running free after N replies (0: no limit); altsim goes
                     on answering interrogations
  --alt M            altitude of the first reply in metres (default 12.34); each
                     reply adds --step (default 0.01); node n answers n metres more
  --step M
  --vos M/S          speed of sound for t frames (default 1475)
  --decimal C        decimal separator of the numbers (default .)

Noise, each a probability from 0 to 1 per reply (default 0):
  --out-of-gate P    the value is three times what it should be
  --zeros P          the value is 0
  --garbage P        a garbage line is sent before the reply
  --split P          the reply is written in up to three pieces, --split-gap ms
                     apart (default 2), so lines arrive split across reads
  --seed S           seed of the noise (default 1)

  --help             this text

altsim prints "COM<N> <pty>" once the link is in place and runs until it is
stopped (SIGINT, SIGTERM); the link is removed when it ends.
)";

// Set only by OnSignal and read by the loops of Run, ReadCommands and WriteAll; volatile
// sig_atomic_t keeps the handler's write well defined.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

struct Options {
    std::string portsDir;
    unsigned port = 1;
    std::string logPath;
    std::string nodes = "A";
    bool z = true;
    std::string format = "free";
    double rate = 0;
    uint64_t count = 0;
    double alt = 12.34;
    double step = 0.01;
    double vos = 1475;
    char decimal = '.';
    // Probabilities per reply, each from 0 to 1 as NumberArg checks, and each drawn through
    // Chance.
    double outOfGate = 0, zeros = 0, garbage = 0, split = 0;
    int splitGapMs = 2;
    unsigned seed = 1;
};

[[noreturn]] void Usage(const std::string& problem)
{
    std::fprintf(stderr, "altsim: %s\nRun altsim --help for the options.\n", problem.c_str());
    std::exit(2);
}

// Always parses with '.' whatever --decimal says; a value that does not parse or lies outside
// lo..hi ends the program with exit code 2 through Usage.
double NumberArg(const std::string& name, const char* value, double lo, double hi)
{
    const auto v = platform::ParseStrictFloat(value, '.');
    if (!v || *v < lo || *v > hi)
        Usage("bad value for " + name + ": " + value);
    return *v;
}

// Every option but --help, -h and --no-z takes the next argument as its value; a repeated option
// overwrites the earlier value.
Options ParseArgs(int argc, char** argv)
{
    Options o;
    o.portsDir = platform::PortsDir();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            std::exit(0);
        }
        if (a == "--no-z") {
            o.z = false;
            continue;
        }
        if (i + 1 >= argc)
            Usage("missing value for " + a);
        const char* v = argv[++i];
        if (a == "--ports")
            o.portsDir = v;
        else if (a == "--port")
            o.port = static_cast<unsigned>(NumberArg(a, v, 1, 255));
        else if (a == "--log")
            o.logPath = v;
        else if (a == "--nodes") {
            // Letters are upper-cased, duplicates dropped and the rest sorted, so "cAa" gives "AC"
            // and "*" then answers A before C.
            o.nodes.clear();
            for (const char* p = v; *p; ++p) {
                const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
                if (c < 'A' || c > 'H')
                    Usage(std::string("not a node letter: ") + *p);
                if (o.nodes.find(c) == std::string::npos)
                    o.nodes += c;
            }
            std::sort(o.nodes.begin(), o.nodes.end());
        } else if (a == "--format") {
            o.format = v;
            if (o.format != "free" && o.format != "t" && o.format != "dbt")
                Usage("unknown format: " + o.format);
        } else if (a == "--rate")
            o.rate = NumberArg(a, v, 0, 1e6);
        else if (a == "--count")
            o.count = static_cast<uint64_t>(NumberArg(a, v, 0, 1e15));
        else if (a == "--alt")
            o.alt = NumberArg(a, v, 0, 1e5);
        else if (a == "--step")
            o.step = NumberArg(a, v, -1e3, 1e3);
        else if (a == "--vos")
            o.vos = NumberArg(a, v, 1, 1e5);
        else if (a == "--decimal") {
            if (std::strlen(v) != 1)
                Usage("the decimal separator is one character");
            o.decimal = v[0];
        } else if (a == "--out-of-gate")
            o.outOfGate = NumberArg(a, v, 0, 1);
        else if (a == "--zeros")
            o.zeros = NumberArg(a, v, 0, 1);
        else if (a == "--garbage")
            o.garbage = NumberArg(a, v, 0, 1);
        else if (a == "--split")
            o.split = NumberArg(a, v, 0, 1);
        else if (a == "--split-gap")
            o.splitGapMs = static_cast<int>(NumberArg(a, v, 0, 10000));
        else if (a == "--seed")
            o.seed = static_cast<unsigned>(NumberArg(a, v, 0, 4294967295.0));
        else
            Usage("unknown option " + a);
    }
    return o;
}

class Simulator {
public:
    // The generator is seeded from --seed, so the same seed and the same traffic give the same
    // noise.
    explicit Simulator(Options o) : m_o(std::move(o)), m_random(m_o.seed) {}
    ~Simulator()
    {
        // Only a link that Start put in place is removed.
        if (!m_link.empty())
            ::unlink(m_link.c_str());
        if (m_log)
            std::fclose(m_log);
    }

    // The log opens first, then the pty pair, then the ports folder and the link; any failure
    // returns false, and main then exits with 1.
    bool Start()
    {
        if (!m_o.logPath.empty()) {
            m_log = std::fopen(m_o.logPath.c_str(), "a");
            if (!m_log) {
                std::fprintf(stderr, "altsim: cannot write %s: %s\n", m_o.logPath.c_str(), std::strerror(errno));
                return false;
            }
        }
        if (openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0) {
            std::fprintf(stderr, "altsim: openpty: %s\n", std::strerror(errno));
            return false;
        }
        // Raw until the port sets the line up, so nothing is echoed back; the slave stays
        // open here so the pair outlives every close of the port.
        termios t {};
        tcgetattr(m_slave, &t);
        cfmakeraw(&t);
        tcsetattr(m_slave, TCSANOW, &t);
        // The master is non-blocking so that ReadCommands and WriteAll never block; WriteAll waits
        // with poll instead.
        fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
        char name[128] = {};
        ptsname_r(m_master, name, sizeof name);
        if (!platform::MakePath(m_o.portsDir)) {
            std::fprintf(stderr, "altsim: cannot make the ports folder %s\n", m_o.portsDir.c_str());
            return false;
        }
        const std::string link = m_o.portsDir + "/COM" + std::to_string(m_o.port);
        const std::string temp = link + ".altsim-" + std::to_string(getpid());
        // Put in place atomically, replacing a stale link of an earlier run.
        if (symlink(name, temp.c_str()) != 0 || rename(temp.c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "altsim: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
            ::unlink(temp.c_str());
            return false;
        }
        m_link = link;
        // This line tells a waiting test that the link is ready; the flush sends it at once even
        // when stdout is a pipe.
        std::printf("COM%u %s\n", m_o.port, name);
        std::fflush(stdout);
        return true;
    }

    int Run()
    {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        while (!g_stop) {
            // Free running stops once --count replies are sent, but the loop goes on answering
            // interrogations.
            const bool running = m_o.rate > 0 && (m_o.count == 0 || m_freeSent < m_o.count);
            if (running) {
                const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
                // Reply k is due k/rate seconds after start, so this counts every reply due so
                // far, the one at time 0 included. At 10 Hz and 0.25 s, due is 2 + 1 = 3: replies
                // 0, 1 and 2. Replies that fell behind are sent back to back.
                uint64_t due = static_cast<uint64_t>(elapsed * m_o.rate) + 1;
                if (m_o.count)
                    due = std::min(due, m_o.count);
                while (m_freeSent < due && !g_stop) {
                    SendReply(FreeReply(m_freeSent));
                    ++m_freeSent;
                }
            }
            int timeout = -1;
            if (running && (m_o.count == 0 || m_freeSent < m_o.count)) {
                // With 3 replies sent at 10 Hz the next is due at 0.3 s; at 0.25 s the poll waits
                // 50 ms.
                const double next = static_cast<double>(m_freeSent) / m_o.rate;
                const double now = std::chrono::duration<double>(Clock::now() - start).count();
                timeout = std::max(0, static_cast<int>((next - now) * 1000));
            }
            pollfd p{m_master, POLLIN, 0};
            // With timeout -1 only a command or a signal ends the wait; a signal interrupts the
            // poll, and the loop then sees g_stop.
            if (::poll(&p, 1, timeout) > 0 && (p.revents & POLLIN))
                ReadCommands();
        }
        return 0;
    }

private:
    std::string Number(double v, int decimals = 2) const
    {
        char buf[64];
        // The program never calls setlocale, so printf writes '.', which is then swapped for the
        // chosen separator.
        std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
        std::string s = buf;
        std::replace(s.begin(), s.end(), '.', m_o.decimal);
        return s;
    }

    // A probability of 0 draws no number, so noise that is switched off leaves the random sequence
    // of the other noise as it was.
    bool Chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(m_random) < p; }

    // Reply k is alt + offset + step × k; with alt 12.34, step 0.01, node C (offset 2) and k = 5
    // it is 14.39. Zeros are drawn before out-of-gate, so a reply gets at most one of them, and a
    // negative step can go no lower than 0.
    double Value(uint64_t k, double offset)
    {
        double v = m_o.alt + offset + m_o.step * static_cast<double>(k);
        if (Chance(m_o.zeros))
            v = 0;
        else if (Chance(m_o.outOfGate))
            v *= 3;
        return std::max(v, 0.0);
    }

    std::string Formatted(double v)
    {
        if (m_o.format == "t") {
            // Count of 200 ns ticks of the two-way travel time.
            const double counts = std::min(v * 2 / m_o.vos / 200e-9, double(0xFFFFFF));
            char buf[16];
            std::snprintf(buf, sizeof buf, "T%06X", static_cast<unsigned>(std::llround(counts)));
            return buf;
        }
        if (m_o.format == "dbt")
            return "$SDDBT," + Number(v * 3.28084, 1) + ",f," + Number(v) + ",M," + Number(v * 0.546807, 1) + ",F\r\n";
        return Number(v) + "M\r\n";
    }

    std::string FreeReply(uint64_t k) { return Formatted(Value(k, 0)); }

    // Each byte read is one command: letters of absent nodes, lower case, CR, LF and every other
    // byte are ignored, and the rest of the buffer is dropped once stop is set.
    void ReadCommands()
    {
        char buf[256];
        const ssize_t r = ::read(m_master, buf, sizeof buf);
        if (r <= 0)
            return;  // EIO while no one has the port open
        for (ssize_t i = 0; i < r && !g_stop; ++i) {
            const char c = buf[i];
            if (c >= 'A' && c <= 'H') {
                if (m_o.nodes.find(c) != std::string::npos)
                    SendNode(c);
            } else if (c == '*') {
                for (char n : m_o.nodes)
                    SendNode(n);
            } else if (c == 'Z' && m_o.z) {
                // "Z" replies count on their own, so both this sequence and the free-running one
                // start at --alt.
                SendReply(Formatted(Value(m_zSent++, 0)));
            }
        }
    }

    void SendNode(char node)
    {
        // Each node keeps its own reply counter, indexed 0..7 for A..H.
        const uint64_t k = m_nodeSent[node - 'A']++;
        std::string reply(1, node);
        reply += Number(Value(k, node - 'A'));
        reply += "M\r\n";
        SendReply(reply);
    }

    void SendReply(const std::string& reply)
    {
        // The garbage line also goes through Emit, so it can be split too and is logged as a line
        // of its own.
        if (Chance(m_o.garbage))
            Emit("#?%garbage&!\r\n");
        Emit(reply);
    }

    void Emit(const std::string& reply)
    {
        std::vector<std::string> pieces{reply};
        // a lies in 1..size-2 and b in a+1..size-1, so all three pieces are non-empty; size 3 or
        // more keeps both moduli above zero. For an 8-byte reply a is 1..6 and b is a+1..7.
        if (reply.size() >= 3 && Chance(m_o.split)) {
            const size_t a = 1 + m_random() % (reply.size() - 2);
            const size_t b = a + 1 + m_random() % (reply.size() - a - 1);
            pieces = {reply.substr(0, a), reply.substr(a, b - a), reply.substr(b)};
        }
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0 && m_o.splitGapMs > 0)
                ::poll(nullptr, 0, m_o.splitGapMs);
            WriteAll(pieces[i]);
        }
        // Logged only after the last piece is written, so the time in the log is that of the
        // reply's last byte.
        Log(reply);
    }

    // While the line is full it waits up to 100 ms for room and then tries again; any other error,
    // or the stop signal, drops the bytes not yet written.
    void WriteAll(const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size() && !g_stop) {
            const ssize_t w = ::write(m_master, bytes.data() + done, bytes.size() - done);
            if (w > 0) {
                done += static_cast<size_t>(w);
                continue;
            }
            if (w < 0 && errno != EAGAIN && errno != EINTR)
                return;
            // The line is full: the other end reads too slowly (or not at all yet).
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }

    void Log(const std::string& reply)
    {
        if (!m_log)
            return;
        // Microseconds since the epoch of steady_clock, comparable only with other readings of
        // that clock.
        const auto mono = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now().time_since_epoch()).count();
        std::string text;
        for (unsigned char c : reply) {
            char buf[8];
            if (c == '\r')
                text += "\\r";
            else if (c == '\n')
                text += "\\n";
            else if (c == '\t')
                text += "\\t";
            else if (c == '\\')
                text += "\\\\";
            else if (c < 0x20 || c >= 0x7F) {
                // Eight bytes hold the four characters of \xHH plus the terminating NUL.
                std::snprintf(buf, sizeof buf, "\\x%02X", c);
                text += buf;
            } else
                text += static_cast<char>(c);
        }
        const std::string when = platform::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", platform::Now());
        std::fprintf(m_log, "%s\t%lld\t%s\n", when.c_str(), static_cast<long long>(mono), text.c_str());
        // Each line is flushed, so a reader of the log sees every reply while the simulator runs.
        std::fflush(m_log);
    }

    // Options are copied in at construction and never changed afterwards.
    Options m_o;
    std::mt19937 m_random;
    // The slave stays open for the simulator's whole life, so the pty pair outlives every close of
    // the port.
    int m_master = -1;
    int m_slave = -1;
    std::string m_link;
    FILE* m_log = nullptr;
    uint64_t m_freeSent = 0;
    uint64_t m_zSent = 0;
    // The reply counters of nodes A..H, indexed by letter minus 'A'.
    uint64_t m_nodeSent[8] = {};
};

}  // namespace

int main(int argc, char** argv)
{
    const Options options = ParseArgs(argc, argv);
    // The handler only sets g_stop; the loops of the Simulator then notice it and return.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A write to a closed pipe then fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    Simulator sim(options);
    if (!sim.Start())
        return 1;
    // When Run returns, the destructor of sim removes the link and closes the log.
    return sim.Run();
}
