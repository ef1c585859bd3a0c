/*
 * Routes debug text through a 128-byte stream buffer that std::cout is bound to. DebugWrite puts
 * the text in and then syncs, so each write call ends in at least one piece, and a longer text is
 * cut into pieces at every full buffer. Each piece goes to DebugOut, which appends it with CR LF
 * line ends to a private state file, sends it to the viewer window, or both, as kDebugSinkMode
 * chooses. A recursive lock and a per-thread flag keep writes apart and drop text written while a
 * piece is being handed on. A viewer send that times out pauses sending for two seconds.
 */
#include "KDebug.h"

#include "platform/Folders.h"
#include "platform/TempFolder.h"
#include "platform/WindowLink.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <unistd.h>

namespace KDebug {

namespace {

// How long one send waits for the viewer, and how long after a timed-out send every piece skips
// the viewer.
constexpr auto kViewerTimeout = std::chrono::milliseconds(100);
constexpr auto kHungViewerPause = std::chrono::seconds(2);

// The 128-byte device: a full buffer and the end of every write call each hand one piece on.
class SinkBuffer : public std::streambuf {
public:
    // The put area spans the whole array; a write that finds it full calls overflow.
    SinkBuffer() { setp(m_buffer, m_buffer + kPieceSize); }

protected:
    int_type overflow(int_type c) override
    {
        // The full buffer goes out first; the character that did not fit then becomes the first
        // byte of the next piece. An eof argument stores nothing.
        Flush();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        // Reports success even when called with eof, so a plain flush request never marks the
        // stream as failed.
        return traits_type::not_eof(c);
    }
    int sync() override
    {
        Flush();
        return 0;
    }

private:
    void Flush()
    {
        // The length is read before setp resets the put pointer, and the buffer is emptied before
        // the piece is sent out.
        const auto n = pptr() - pbase();
        setp(m_buffer, m_buffer + kPieceSize);
        if (n > 0)
            DebugOut(std::string(m_buffer, size_t(n)));
    }
    char m_buffer[kPieceSize];
};

// Recursive so that a DebugWrite from inside the sink on the same thread reaches the t_inSink
// check instead of blocking on its own lock.
std::recursive_mutex& SinkLock()
{
    static std::recursive_mutex m;
    return m;
}
// Never destroyed: std::cout may still flush into it while the program exits.
SinkBuffer& Buffer()
{
    static SinkBuffer* buffer = new SinkBuffer;
    return *buffer;
}
// True on a thread only while its DebugWrite is feeding the buffer.
thread_local bool t_inSink = false;

// When the viewer last failed to answer in time; pieces are dropped until the pause is over.
std::atomic<int64_t> g_hungSince{0};

// Steady clock, so a change of the wall clock neither lengthens nor ends the viewer pause.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Each lone CR, lone LF or CR LF pair becomes one CR LF: "a\nb\r\nc\r" gives "a\r\nb\r\nc\r\n".
std::string ToCrLf(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

uint32_t DebugMessageId()
{
    // The function-local static registers the message once, on the first call from any thread.
    static const uint32_t id = platform::wnd::RegisterWindowMessage(kDebugMessageName);
    return id;
}

void InitDebugSink()
{
    DebugMessageId();
    std::cout.rdbuf(&Buffer());
}

void DebugWrite(const std::string& text)
{
    std::lock_guard guard(SinkLock());
    if (t_inSink)
        return;  // written from inside the sink: never re-entered
    t_inSink = true;
    // pubsync after sputn makes every call hand on its tail as its own piece, even one shorter
    // than 128 bytes.
    Buffer().sputn(text.data(), std::streamsize(text.size()));
    Buffer().pubsync();
    t_inSink = false;
}

void DebugWriteLn(const std::string& text) { DebugWrite(text + "\n"); }

void DebugOut(const std::string& piece)
{
    // Mode 2 does both: the file append below, then the viewer send. Mode 1 returns after the
    // file; mode 0 only sends. The file name is worked out again, and its folder checked, for each
    // piece.
    const int mode = kDebugSinkMode;
    if (mode == 1 || mode == 2)
        AppendDebugFile(GetDebugFileName(), ToCrLf(piece));
    if (mode != 0 && mode != 2)
        return;
    // Zero means no pause; otherwise pieces are dropped until two seconds have passed since the
    // timeout.
    const int64_t hung = g_hungSince.load();
    if (hung != 0 && NowMs() - hung < std::chrono::milliseconds(kHungViewerPause).count())
        return;
    const auto r = platform::wnd::SendToClass(kViewerClass, DebugMessageId(), 1, 0, piece, kViewerTimeout);
    // Any answer other than a timeout, including finding no viewer, ends the pause.
    g_hungSince.store(r.status == platform::wnd::SendStatus::TimedOut ? NowMs() : 0);
}

bool AppendDebugFile(const std::string& fileName, const std::string& text)
{
    // O_APPEND puts every write at the current end; the 0600 mode applies only when the file is
    // created.
    const int fd = open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        // An interrupted write is retried; a zero-byte write or any other error stops, and the
        // result is then false.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    close(fd);
    return done == text.size();
}

std::string GetDebugFileName()
{
    std::string base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
        base = state;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.local/state";
    else
        base = platform::temp::PrivateTempDir();  // checked, never a shared folder in /tmp
    const std::string dir = base + "/dovrane";
    // Parents of the base are created with mode 0700; an empty base gives an empty file name.
    platform::MakePath(base, 0700);
    if (base.empty() || !platform::temp::EnsurePrivateDir(dir))
        return {};
    return dir + "/_kdebug.txt";
}

std::string ExceptionLine(const std::string& message, const std::string& location, const std::string& detail)
{
    // ExceptionLine("boom", "Load", "x.cfg") gives " --- Load --- x.cfg --- boom"; with an empty
    // detail, " --- Load --- boom".
    return " --- " + location + (detail.empty() ? std::string() : " --- " + detail) + " --- " + message;
}

void ReportException(const std::exception& e, const std::string& location, const std::string& detail)
{
    DebugWriteLn(ExceptionLine(e.what(), location, detail));
}

void ReportException(const std::string& message, const std::string& location, const std::string& detail)
{
    DebugWriteLn(ExceptionLine(message, location, detail));
}

void WriteDebugFields(const std::string& a, const std::string& b, const std::string& c, const std::string& d)
{
    DebugWriteLn("[" + a + "]  [" + b + "]  [" + c + "]  [" + d + "]");
}

}  // namespace KDebug
