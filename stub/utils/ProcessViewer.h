#pragma once
// The top-level windows of this system's programs with the processes that own them.
// Only programs that register their windows with the window layer are seen.
#include "platform/WindowLink.h"

#include <cstdint>
#include <string>

// One item per listed window in each "|" list, in the same order.
struct TProcessData {
    bool ListAll = false;
    std::string ExeName;    // the executable sought
    int32_t ProcessId = 0;  // the process sought
    std::string PidList, ExeList, ClassList, HandleList, ThreadList, CaptionList, VisibleList;
};

// The executable name of the process that owns the window; empty when not found.
std::string GetProcessExeName(platform::wnd::Handle window);
void InitProcessData(TProcessData& data);
// Lists the windows (all of them with `listAll`, else one per executable until the one
// sought is met).
void ListWindows(bool listAll, const std::string& exeName, int32_t processId, TProcessData& data);
// Adds one window; false stops the enumeration.
bool ProcessViewerEnumProc(const platform::wnd::WindowInfo& window, TProcessData& data);
// Every window as "name=pid" (withPids), "name=handle" (withHandles) or the name alone.
void GetWindowProcessList(bool withPids, bool withHandles, std::string& list);

namespace processviewer {
// The executable path of a process ("" when unreadable), " (deleted)" removed.
std::string ExePathOfPid(int32_t pid);
}
