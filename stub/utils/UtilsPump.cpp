/*
 * Keeps the event loop running during waits, reads switches from the saved arguments and routes
 * message boxes to an installed executor. YieldX, GetPerfTimeMS and the box executor each have a
 * replaceable hook held in a function-local static. DelayPumped combines the first two, and
 * ShowMsgBox ends with a DelayPumped call. Arguments must be saved by SetCommandLineArguments
 * before any switch is read; that list is guarded by a mutex, while the hooks and the executor are
 * set without one.
 */
#include "UtilsPump.h"

#include "KDebug.h"
#include "SUB.h"
#include "UtilsText.h"

#include "platform/Process.h"
#include "platform/Text.h"

#include <QApplication>
#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace Utils {

namespace {
std::function<void(int)>& YieldHook()
{
    static std::function<void(int)> hook;
    return hook;
}
std::function<int64_t()>& PerfSource()
{
    static std::function<int64_t()> source;
    return source;
}
std::atomic<uint16_t> g_autoPlayMessage{0};
std::mutex& ArgumentsLock()
{
    static std::mutex m;
    return m;
}
std::vector<std::string>& Arguments()
{
    static std::vector<std::string> args;
    return args;
}
MsgBoxExecuteFn& Executor()
{
    static MsgBoxExecuteFn execute;
    return execute;
}
}  // namespace

void SetYieldXHook(std::function<void(int)> hook) { YieldHook() = std::move(hook); }
void SetPerfTimeSource(std::function<int64_t()> source) { PerfSource() = std::move(source); }

void YieldX(int milliseconds)
{
    // An installed hook does all the work: no events are processed and there is no sleep.
    if (YieldHook()) {
        YieldHook()(milliseconds);
        return;
    }
    // Events are processed only when an application object exists; without one this is a plain
    // sleep.
    if (QCoreApplication::instance()) {
        try {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        } catch (const std::exception& e) {
            KDebug::ReportException(e, "YieldX", "");
            return;
        } catch (...) {
            KDebug::ReportException("unknown exception", "YieldX", "");
            return;
        }
    }
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int64_t GetPerfTimeMS()
{
    // The steady clock's origin is unspecified, so only differences between two readings have
    // meaning.
    if (PerfSource())
        return PerfSource()();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void DelayPumped(int64_t milliseconds, int slice)
{
    // A slice of 0 is derived from the wait: 100 ms pumps in 10 ms slices, 5000 ms in 25 and 5 ms
    // in 1.
    if (slice == 0)
        slice = int(EnsureRangeInt64(milliseconds / 10, 1, 25));
    const int64_t deadline = GetPerfTimeMS() + milliseconds;
    // The do-loop yields at least once, even for a wait of 0 or less, and the deadline can be
    // overrun by up to one slice.
    do {
        YieldX(slice);
    } while (GetPerfTimeMS() < deadline);
}

void SetQueryCancelAutoPlay(bool doRegister)
{
    // No Linux desktop sends this message; registering it keeps the comparisons of the
    // windows that answer it meaningful.
    g_autoPlayMessage = doRegister ? uint16_t(platform::wnd::RegisterWindowMessage("QueryCancelAutoPlay")) : 0;
}

uint16_t GetQueryCancelAutoPlayMsg() { return g_autoPlayMessage; }

void SetCommandLineArguments(const std::vector<std::string>& arguments)
{
    std::lock_guard guard(ArgumentsLock());
    Arguments() = arguments;
}

void SetCommandLineArguments(int argc, char** argv)
{
    std::vector<std::string> args;
    // argv[0], the program path, is not kept.
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    SetCommandLineArguments(args);
}

std::string GetCmdLineParams()
{
    std::lock_guard guard(ArgumentsLock());
    const std::string params = platform::text::Trim(platform::proc::JoinArguments(Arguments()));
    // A remainder of one character is no parameter.
    return params.size() == 1 ? std::string() : params;
}

std::string BuildSwitchList(char switchChar, char delimiter)
{
    // The leading blank lets the first switch match a blank plus the switch character, just like
    // the others.
    std::string s = " " + GetCmdLineParams();
    s = FilterChars(s, "", "\"");
    s = ReplaceText(s, std::string(" ") + switchChar, std::string(1, delimiter));
    // For "/a=1 /b=2" with delimiter D this yields "DDa=1Db=2D".
    return delimiter + s + delimiter;
}

std::string GetParamValue(const std::string& name, const std::string& def)
{
    std::string n = platform::text::Trim(name);
    if (n.empty())
        return def;
    // The name's own '-' or '/' chooses which switches are searched, with '/' when it has neither.
    const char switchChar = (n[0] == '-' || n[0] == '/') ? n[0] : '/';
    n = FilterChars(n, "", std::string(1, switchChar));
    const std::string list = BuildSwitchList(switchChar, '\x01');
    return platform::text::Trim(SUB::ValueOf(list, n, def, ""));
}

int64_t GetParamValueInt64(const std::string& name, int64_t def)
{
    int64_t value = 0;
    // A missing or non-numeric value gives def.
    return TryStrToInt64(GetParamValue(name, ""), value) ? value : def;
}

bool IsParamPresent(const std::string& word)
{
    // The appended blanks stop "/a" from matching the start of "/ab".
    return PosNoCase(platform::text::Trim(word) + " ", GetCmdLineParams() + " ") > 0;
}

void SetMsgBoxExecute(MsgBoxExecuteFn execute) { Executor() = std::move(execute); }

// Only empty arguments are filled. captionIndex 0, 1 and 2 are used by the error, attention and
// confirmation boxes.
void GetMsgBoxDefaults(std::string& buttons, std::string& caption, int captionIndex)
{
    if (buttons.empty())
        buttons = kDefaultButtons;
    if (caption.empty())
        caption = SUB::Item(kDefaultCaptions, captionIndex, "");
}

int ShowMsgBox(platform::wnd::Handle ownerOrMode, const std::string& text, const std::string& caption,
               const std::string& buttons, int charset, uint32_t flags, int timeout)
{
    // Charsets 177 and 178 add the MB_RIGHT and MB_RTLREADING bits.
    if (charset == 177 || charset == 178)
        flags |= MB_RIGHT | MB_RTLREADING;
    std::string body = text;
    if (ownerOrMode == 0) {
        // A caption counts as a default one when it occurs anywhere in kDefaultCaptions, and it is
        // then upper-cased in the heading.
        const bool known = !caption.empty() && std::string(kDefaultCaptions).find(caption) != std::string::npos;
        const std::string heading = known ? platform::text::UpperCase(caption) : caption;
        body = "<<b>" + heading + "</b><P><P>" + text + "<P>";
    }
    if (ownerOrMode == 2)
        flags |= MB_NOCLOSE;
    QWidget* owner = nullptr;
    // Modes below 3 borrow the active widget window, which exists only under a QApplication. A
    // handle that is not one of our linked windows leaves the box without an owner.
    if (ownerOrMode < 3) {
        if (qobject_cast<QApplication*>(QCoreApplication::instance()))
            owner = QApplication::activeWindow();
    } else if (auto* window = platform::wnd::LinkedWindow::Local(ownerOrMode)) {
        owner = window->widget();
    }
    flags |= MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST;
    // The executor is copied before the call. Without one the answer is 0, which neither
    // confirmation accepts.
    const MsgBoxExecuteFn execute = Executor();
    const int result = execute ? execute(owner, body, caption, timeout, flags, buttons) : 0;
    // Pumps for about 100 ms, in 10 ms slices, after the box closes.
    DelayPumped(100, 0);
    return result;
}

void MsgError(platform::wnd::Handle ownerOrMode, const std::string& text, const std::string& caption,
              const std::string& buttons, int charset)
{
    std::string b = buttons, c = caption;
    GetMsgBoxDefaults(b, c, 0);
    ShowMsgBox(ownerOrMode, text, c, b, charset, MB_ICONHAND, 0);
}

void MsgAttention(platform::wnd::Handle ownerOrMode, const std::string& text, const std::string& caption,
                  const std::string& buttons, int charset, int timeout)
{
    std::string b = buttons, c = caption;
    GetMsgBoxDefaults(b, c, 1);
    ShowMsgBox(ownerOrMode, text, c, b, charset, MB_ICONEXCLAMATION, timeout);
}

bool MsgConfirmYesNo(platform::wnd::Handle ownerOrMode, const std::string& text, const std::string& caption,
                     const std::string& buttons, int charset, int timeout)
{
    std::string b = buttons, c = caption;
    GetMsgBoxDefaults(b, c, 2);
    return ShowMsgBox(ownerOrMode, text, c, b, charset, MB_ICONQUESTION | MB_YESNO, timeout) == IDYES;
}

bool MsgConfirmOkCancel(platform::wnd::Handle ownerOrMode, const std::string& text, const std::string& caption,
                        const std::string& buttons, int charset)
{
    std::string b = buttons, c = caption;
    GetMsgBoxDefaults(b, c, 2);
    return ShowMsgBox(ownerOrMode, text, c, b, charset, MB_ICONQUESTION | MB_OKCANCEL, 0) == IDOK;
}

bool IsDeveloperMode()
{
    // Evaluated once, on the first call; later changes to the environment are not seen.
    static const bool on = [] {
        const char* value = std::getenv("DVX");
        return value && std::string(value) == "617";
    }();
    return on;
}

}  // namespace Utils
