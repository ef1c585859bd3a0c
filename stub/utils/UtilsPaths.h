#pragma once
// Paths, windows and system names of the stub's general unit. Paths use "/" (a folder
// "with separator" ends with "/"); the root "/" is never turned into "" or "//".
#include "platform/WindowLink.h"

#include <functional>
#include <string>

namespace Utils {

// Linux has no double-byte lead bytes: "/" never occurs inside a UTF-8 character.
bool IsLeadByte(char c);
std::string FixTrailingBackslash(const std::string& path, bool addBackslash);
std::string RemoveTrailingBackslash(const std::string& path);
// Collapses doubled separators inside a path, keeping the leading pair of a network path.
std::string CleanPath(const std::string& path, bool dropTrailingBackslash);
// The program's executable (/proc/self/exe); with the flag only its name without the last extension.
std::string GetExeName(bool withoutExt);
std::string GetExeDir(bool withBackslash);
// Stand-ins: there is no Windows folder; "/usr" and "/usr/lib" serve the macros that ask.
std::string GetWindowsDir(bool withBackslash);
std::string GetSystemDir(bool withBackslash);
// The private per-user temporary folder.
std::string GetTempDir(bool withBackslash);
std::string ExtractFileNameNoExt(const std::string& path, bool allExtensions);

// Windows of the cross-process window layer; 0 gives "".
std::string GetWindowClassName(platform::wnd::Handle window);
std::string GetWindowCaption(platform::wnd::Handle window);
struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};
// The primary screen's available area; empty without a screen.
void GetWorkArea(TRect& rect);
void CenterInWorkArea(int width, int height, int& left, int& top);
platform::wnd::Handle GetTopOwnerWindow(platform::wnd::Handle window);

// The text of the thread's last system error (platform::GetLastError).
std::string GetLastErrorText();
// Opens an address (http, https and mailto only) or a local file with the desktop's
// handler, or runs an executable with `parameters` split into arguments (no shell).
bool ShellExecuteFile(const std::string& file, const std::string& parameters, int showCommand);
// How addresses and documents are opened; tests replace it.
void SetUrlOpener(std::function<bool(const std::string& url)> opener);
void* LoadProcAddress(const std::string& library, const std::string& entryPoint, void*& module);
void* GetDllProcAddress(const std::string& library, const std::string& entryPoint);

std::string GetCurrentUserName();
// The host name up to its first ".".
std::string GetComputerNameText();
// "user@realm" -> realm, "DOMAIN\user" -> DOMAIN, a local account -> the computer name, else "".
std::string GetAccountDomain(const std::string& account);
std::string GetCurrentDomainName();

}  // namespace Utils
