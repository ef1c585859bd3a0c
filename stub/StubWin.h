#pragma once
// The stub's one window: a small fixed window with an icon, a status line and two progress
// bars, created hidden. Its one-second timer drives the run: the first tick of a setup stub
// extracts and runs the engine (StubSetup), every tick of the update agent runs the agent's
// step. Other programs of the same user reach it through the window layer with three
// private messages:
//   wm_ShutDown (1123)  wParam ticks: ShutDownTicks := wParam
//   wm_LocalMsg (1124)  wParam monitor window, lParam its message: registers the monitor,
//                       which then gets (50, this window) and (51, 1125)
//   wm_AgentMsg (1125)  wParam type, lParam value: HandleAgentMsg, its result sent back
// A close request first only stops a download (the abort flag); the second one destroys
// the window. While the extraction or the engine runs, destroying only asks them to stop:
// the work folder is removed once they have.
#include "platform/WindowLink.h"

#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

class TStubWindow : public QWidget {
public:
    // Mirrored (character sets 177, 178): the status line and the small bar change sides.
    explicit TStubWindow(int charset, QWidget* parent = nullptr);

    QLabel* StatusLabel = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QProgressBar* ProgressBar2 = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
};

extern std::string StubClassName;
extern TStubWindow* MainWnd;
extern bool MainLoopDone;

namespace StubWin {

constexpr uint32_t wm_ShutDown = 1123;
constexpr uint32_t wm_LocalMsg = 1124;
constexpr uint32_t wm_AgentMsg = 1125;
constexpr int kClientWidth = 486;   // the 492 x 110 outer size less a usual frame
constexpr int kClientHeight = 81;
constexpr const char* kDefaultTitle = "Pakvin Installation Suite";

// Creates the window behind the registered `link`, runs the message loop until the window
// is done, then cleans up. Returns when the loop has ended.
void WinMain(platform::wnd::LinkedWindow& link);

// The first close only sets the download abort flag (false: the window stays); the second
// returns true.
bool CloseMainWindow();
// Sets the abort flag and ends the loop; the work folder goes now, or, while the work runs,
// after it has stopped.
void DestroyMainWindow();
// The window being destroyed (the second close, or the agent ending itself): the debug line
// "- wm_Destroy -", then DestroyMainWindow. A quit message that reaches the window writes
// "- wm_Quit -" instead.
void OnDestroyMessage();
// The agent message table; 0 for unknown types.
int64_t HandleAgentMsg(int type, int64_t value);
// Handles one private message (and answers sent ones).
int64_t StubWndProc(const platform::wnd::WindowMessage& message);

void PostQuitMessage();
bool QuitPosted();
void ShowMainWindow(bool show);
void StopTimer();
// The agent's tick (the update agent's step); nothing without one.
void SetAgentTick(std::function<void()> tick);
void ResetWindowState();  // tests

}  // namespace StubWin
