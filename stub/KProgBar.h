#pragma once
// Progress reporting of the stub: the plain progress callback type that the unpacker and
// the download drive, and the progress object TProgBar, which paces start/step/finish
// events with pumped delays and hands each one to the first sink that is set.
#include "platform/WindowLink.h"

#include <functional>
#include <string>

// Event 0: range 0..maximum, position and step; event 1: one step (text may describe it).
using TProgressProc =
    std::function<void(int event, int reserved, int maximum, int position, int step, const std::string& text)>;

class TProgBar;
// Sender, event (1 start, 2 step, 3 finish, 5 caption), value, second value, text.
using TProgBarEvent = std::function<void(TProgBar* sender, int event, int value, int value2, const std::string& text)>;

// Sinks, first set wins: the target window (an entry appended to ProgressString), the
// event callback, then the plain callback (which never sees captions).
class TProgBar {
public:
    explicit TProgBar(TProgressProc proc);
    ~TProgBar();
    TProgBar(const TProgBar&) = delete;
    TProgBar& operator=(const TProgBar&) = delete;

    enum : int { kEventStart = 1, kEventStep = 2, kEventFinish = 3, kEventCaption = 5 };

    // Delays 0, no target window, no timer.
    void Reset();
    void Start(int position, int maximum);
    void Step(const std::string& text);
    // Waits `waitBefore`, reports finish (with its own delays), waits `waitAfter`; all pumped.
    void Finish(int waitBefore, int waitAfter);
    void SetCaption(const std::string& text);

    TProgBarEvent OnEvent;
    TProgressProc Proc;
    // Milliseconds, pumped; a zero delay still handles waiting events once.
    int DelayBeforeStart = 0, DelayAfterStart = 0, DelayBeforeStep = 0, DelayAfterStep = 0, DelayBeforeFinish = 0,
        DelayAfterFinish = 0;
    platform::wnd::Handle TargetWnd = 0;
    int TimerId = 0;

private:
    void Report(int event, int value, int value2, const std::string& text);
};

namespace KProgBar {
// The entries reported to target windows: a list of "<window>=|<sender>|<event>|<v1>|<v2>|<text>|".
std::string ProgressString();
void ClearProgressString();
}  // namespace KProgBar
