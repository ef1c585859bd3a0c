#pragma once
// Finding, waiting for, closing and ending other programs of this user by their
// executable name or path. Names compare trimmed and without case, or by their canonical
// paths when both can be had. "First listed" is the earliest started match, otherwise the
// latest started one is taken.
#include "platform/WindowLink.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Collects the windows of one process and scores them to find its main window: each
// window counts the collected windows it is the top owner of (itself included), times 4,
// plus 2 for a caption and 1 when visible.
class TAnalizer {
public:
    static constexpr int kMaxWindows = 2001;
    explicit TAnalizer(int32_t processId) : ProcessId(processId) {}
    // False once kMaxWindows windows are held.
    bool Add(platform::wnd::Handle window);
    // Scores the windows with the given facts of each window.
    template <class OwnerOf, class HasCaption, class IsVisible>
    void Score(OwnerOf ownerOf, HasCaption hasCaption, IsVisible isVisible);
    // The best-scoring window (the first collected among equals); 0 when every score is 0.
    platform::wnd::Handle MainWindow() const;

    std::array<platform::wnd::Handle, kMaxWindows> Windows{};
    std::array<uint16_t, kMaxWindows> Scores{};
    int Count = 0;
    int32_t ProcessId = 0;
};

// The parser of a "tasklist /FO csv" listing: the PID of the line naming the file (from
// the end, or from the start with `firstListed`); 0 when none.
int32_t PidFromTasklist(const std::string& output, const std::string& fileName, bool firstListed);

int32_t FindPIDByTasklist(const std::string& executable, bool firstListed);
int32_t FindPIDByToolhelp(const std::string& executable, bool fullPathOnly, bool firstListed);
bool IsExeRunningToolhelp(const std::string& executable);
std::vector<int32_t> EnumProcessIds();
int32_t FindPIDByPsAPI(const std::string& executable, bool fullPathOnly, bool firstListed);
// "|name|name|" or "|name=pid|...|" of this user's processes; full paths when asked.
void GetProcessNameList(bool fullPaths, bool withPids, std::string& list);
int32_t FindPIDByNameList(const std::string& executable, bool fullPaths, bool firstListed);
bool IsExeRunning(const std::string& executable);
platform::wnd::Handle FindMainWindowOfExe(const std::string& executable, bool fullPathOnly, bool firstListed);

constexpr uint32_t WM_CLOSE = 0x10;
constexpr uint32_t WM_QUIT = 0x12;

bool PostProcessMessage(const std::string& executable, bool fullPathOnly, uint32_t message, int64_t wParam,
                        int64_t lParam);
// Posts a close message to the program's main window; with a wait above 0, then waits
// until it has gone (at most that long).
bool CloseExe(const std::string& executable, bool fullPathOnly, int waitMs);
// Asks the program to quit: a quit message to its main window, else SIGINT.
bool QuitExe(const std::string& executable, bool fullPathOnly);
// Ends the program at once (SIGKILL), checking just before that the process is still the
// one found.
bool TerminateExe(const std::string& executable, bool fullPathOnly);
// Waits (pumping messages) until no such program runs, at most `timeoutMs` (0 = 1,000).
void WaitForExeExit(const std::string& executable, int timeoutMs);
// Waits (pumping messages) while a window of that class (and caption, when given) exists.
void WaitWhileWindowExists(const std::string& className, const std::optional<std::string>& windowName);

template <class OwnerOf, class HasCaption, class IsVisible>
void TAnalizer::Score(OwnerOf ownerOf, HasCaption hasCaption, IsVisible isVisible)
{
    for (int i = 0; i < Count; ++i) {
        // Top owner: follow the owner chain (bounded, in case it loops).
        platform::wnd::Handle top = Windows[size_t(i)];
        for (int step = 0; step < kMaxWindows; ++step) {
            const platform::wnd::Handle owner = ownerOf(top);
            if (owner == 0 || owner == top)
                break;
            top = owner;
        }
        for (int j = 0; j < Count; ++j)
            if (Windows[size_t(j)] == top && Scores[size_t(j)] < 0x3FFF)
                ++Scores[size_t(j)];
    }
    for (int i = 0; i < Count; ++i) {
        uint16_t s = uint16_t(Scores[size_t(i)] * 4);
        if (hasCaption(Windows[size_t(i)]))
            s += 2;
        if (isVisible(Windows[size_t(i)]))
            s += 1;
        Scores[size_t(i)] = s;
    }
}
