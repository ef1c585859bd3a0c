/*
 * Implements TProgBar's pacing and its choice of sink, plus the shared text that collects the
 * events meant for target windows. Start, Step, Finish and SetCaption each wait their pumped
 * delays around a single Report, which hands the event to the first sink that is set.
 */
#include "KProgBar.h"

#include "stub/utils/SUB.h"
#include "stub/utils/UtilsPump.h"

#include <cstdint>
#include <mutex>

namespace {

std::mutex g_progressLock;
std::string g_progressString;

// A negative delay is treated as 0, which still handles waiting events once.
void Wait(int milliseconds) { Utils::DelayPumped(milliseconds < 0 ? 0 : milliseconds, 0); }

}  // namespace

TProgBar::TProgBar(TProgressProc proc) : Proc(std::move(proc)) { Reset(); }

// Every bar reports a finish when it is destroyed, even one that was never started.
TProgBar::~TProgBar() { Finish(0, 0); }

void TProgBar::Reset()
{
    DelayBeforeStart = DelayAfterStart = DelayBeforeStep = DelayAfterStep = DelayBeforeFinish = DelayAfterFinish = 0;
    TargetWnd = 0;
    TimerId = 0;
}

void TProgBar::Report(int event, int value, int value2, const std::string& text)
{
    // The entry is appended under g_progressLock, the same lock ProgressString and
    // ClearProgressString take.
    if (TargetWnd != 0) {
        const std::string entry = std::to_string(TargetWnd) + "=" +
            SUB::FromArray({std::to_string(reinterpret_cast<uintptr_t>(this)), std::to_string(event),
                            std::to_string(value), std::to_string(value2), text},
                           false);
        std::lock_guard guard(g_progressLock);
        g_progressString = SUB::AddArray(g_progressString, {entry}, false);
        return;
    }
    if (OnEvent) {
        OnEvent(this, event, value, value2, text);
        return;
    }
    if (!Proc)
        return;
    switch (event) {
    case kEventStart:
        // Start becomes the plain callback's event 0 with the maximum, the position and a step of
        // 1. Finish sends event 0 with everything zero except a step of 1.
        Proc(0, 0, value2, value, 1, {});
        break;
    case kEventStep:
        Proc(1, 0, 0, 0, 0, text);
        break;
    case kEventFinish:
        Proc(0, 0, 0, 0, 1, {});
        break;
    default:
        // Captions reach only a target window or the event callback.
        break;
    }
}

void TProgBar::Start(int position, int maximum)
{
    Wait(DelayBeforeStart);
    Report(kEventStart, position, maximum, {});
    Wait(DelayAfterStart);
}

void TProgBar::Step(const std::string& text)
{
    Wait(DelayBeforeStep);
    Report(kEventStep, 0, 0, text);
    Wait(DelayAfterStep);
}

void TProgBar::Finish(int waitBefore, int waitAfter)
{
    Wait(waitBefore);
    Wait(DelayBeforeFinish);
    Report(kEventFinish, 0, 0, {});
    Wait(DelayAfterFinish);
    Wait(waitAfter);
}

void TProgBar::SetCaption(const std::string& text)
{
    Report(kEventCaption, 0, 0, text);
    Wait(0);
}

namespace KProgBar {

std::string ProgressString()
{
    std::lock_guard guard(g_progressLock);
    return g_progressString;
}

void ClearProgressString()
{
    std::lock_guard guard(g_progressLock);
    g_progressString.clear();
}

}  // namespace KProgBar
