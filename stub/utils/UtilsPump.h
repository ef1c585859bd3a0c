#pragma once
// Keeping the stub's windows alive while it works (message pump, delays, millisecond
// clock), the command-line switches "/name=value", the message-box front-end with its
// default captions, and the developer display switch.
#include "platform/WindowLink.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Utils {

// Handles every waiting event, then sleeps. An exception out of an event handler is
// written to the debug output (" --- YieldX --- <message>") and the sleep is skipped.
void YieldX(int milliseconds);
// Pumps in slices (0 = the wait / 10, clamped to 1..25 ms) until the wait has passed; at least once.
void DelayPumped(int64_t milliseconds, int slice);
int64_t GetPerfTimeMS();
// Tests replace the pump and the clock.
void SetYieldXHook(std::function<void(int milliseconds)> hook);
void SetPerfTimeSource(std::function<int64_t()> source);

void SetQueryCancelAutoPlay(bool doRegister);
uint16_t GetQueryCancelAutoPlayMsg();

// The program's arguments, saved by main (argv[1..], raw bytes).
void SetCommandLineArguments(const std::vector<std::string>& arguments);
void SetCommandLineArguments(int argc, char** argv);
// The arguments joined by one blank; one that is empty or holds a blank is put in quotes.
// A result of one character is emptied.
std::string GetCmdLineParams();
std::string BuildSwitchList(char switchChar, char delimiter);
std::string GetParamValue(const std::string& name, const std::string& def);
int64_t GetParamValueInt64(const std::string& name, int64_t def);
bool IsParamPresent(const std::string& word);

// Message-box style bits and button identifiers.
constexpr uint32_t MB_OKCANCEL = 0x1, MB_YESNO = 0x4, MB_ICONHAND = 0x10, MB_ICONQUESTION = 0x20,
                   MB_ICONEXCLAMATION = 0x30, MB_TASKMODAL = 0x2000, MB_SETFOREGROUND = 0x10000,
                   MB_TOPMOST = 0x40000, MB_RIGHT = 0x80000, MB_RTLREADING = 0x100000, MB_NOCLOSE = 0x10000000;
constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7;
constexpr const char* kDefaultButtons = "|&OK|&Cancel|&Yes|&No|&Abort|&Retry|&Ignore|";
constexpr const char* kDefaultCaptions = "|Error|Attention|Confirm|";

// The box itself: owner, text, caption, time-out, flags, button captions -> pressed button.
using MsgBoxExecuteFn = std::function<int(QWidget* owner, const std::string& text, const std::string& caption,
                                          int timeout, uint32_t flags, const std::string& buttons)>;
// Installed by the program (its message-box unit) and by tests; without one nothing is
// shown and 0 (closed) is the answer.
void SetMsgBoxExecute(MsgBoxExecuteFn execute);

void GetMsgBoxDefaults(std::string& buttons, std::string& caption, int captionIndex);
// ownerOrMode: 0 = heading mode, 1 = plain, 2 = plain without a Close command (all three
// owned by the active window), 3 and above = the handle of one of our windows.
int ShowMsgBox(platform::wnd::Handle ownerOrMode, const std::string& text, const std::string& caption,
               const std::string& buttons, int charset, uint32_t flags, int timeout);
void MsgError(platform::wnd::Handle ownerOrMode, const std::string& text, const std::string& caption,
              const std::string& buttons, int charset);
void MsgAttention(platform::wnd::Handle ownerOrMode, const std::string& text, const std::string& caption,
                  const std::string& buttons, int charset, int timeout);
bool MsgConfirmYesNo(platform::wnd::Handle ownerOrMode, const std::string& text, const std::string& caption,
                     const std::string& buttons, int charset, int timeout);
bool MsgConfirmOkCancel(platform::wnd::Handle ownerOrMode, const std::string& text, const std::string& caption,
                        const std::string& buttons, int charset);

// On when the environment variable DVX is exactly "617"; read once.
bool IsDeveloperMode();

}  // namespace Utils
