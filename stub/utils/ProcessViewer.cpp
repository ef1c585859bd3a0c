/*
 * Walks the platform's window list and records each window's pid, executable base name, class,
 * handle, thread, caption and visibility in the matching "|"-delimited lists of TProcessData. The
 * lists stay aligned item by item. Without ListAll only the first window of each executable is
 * kept, and the walk stops at the executable or pid being sought. GetWindowProcessList then pairs
 * the names with pids or handles.
 */
#include "ProcessViewer.h"

#include "platform/Text.h"

#include <unistd.h>

using platform::text::SameText;
using platform::text::Trim;

namespace {

void Append(std::string& list, const std::string& item) { list += item + "|"; }

bool ListHasItem(const std::string& list, const std::string& item)
{
    // Starts at 1 to skip the leading "|"; items are trimmed and compared without case.
    size_t pos = 1;
    while (pos < list.size()) {
        size_t end = list.find('|', pos);
        if (end == std::string::npos)
            end = list.size();
        if (SameText(Trim(list.substr(pos, end - pos)), Trim(item)))
            return true;
        pos = end + 1;
    }
    return false;
}

// Takes only items that a "|" ends; any text after the last bar is dropped.
std::vector<std::string> Items(const std::string& list)
{
    std::vector<std::string> items;
    size_t pos = 1;
    while (pos < list.size()) {
        const size_t end = list.find('|', pos);
        if (end == std::string::npos)
            break;
        items.push_back(list.substr(pos, end - pos));
        pos = end + 1;
    }
    return items;
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string processviewer::ExePathOfPid(int32_t pid)
{
    char buf[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink does not add a terminating NUL, so only the n bytes it returns are used; an
    // unreadable link gives "".
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    std::string path(buf, size_t(n));
    // Linux appends this suffix to the link when the executable has been deleted; it is cut off to
    // get the path back.
    static const std::string kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        path.resize(path.size() - kDeleted.size());
    return path;
}

std::string GetProcessExeName(platform::wnd::Handle window)
{
    const auto info = platform::wnd::GetWindowInfo(window);
    return info ? BaseName(processviewer::ExePathOfPid(info->pid)) : std::string();
}

void InitProcessData(TProcessData& data)
{
    data = TProcessData{};
    // Every list starts as "|", which ListHasItem and Items expect.
    for (std::string* list : {&data.PidList, &data.ExeList, &data.ClassList, &data.HandleList, &data.ThreadList,
                              &data.CaptionList, &data.VisibleList})
        *list = "|";
}

bool ProcessViewerEnumProc(const platform::wnd::WindowInfo& window, TProcessData& data)
{
    const std::string exe = BaseName(processviewer::ExePathOfPid(window.pid));
    if (data.ListAll || !ListHasItem(data.ExeList, exe)) {
        Append(data.PidList, std::to_string(window.pid));
        Append(data.ExeList, exe);
        Append(data.ClassList, window.className);
        Append(data.HandleList, std::to_string(window.handle));
        Append(data.ThreadList, std::to_string(window.threadId));
        Append(data.CaptionList, window.caption);
        Append(data.VisibleList, window.visible ? "1" : "0");
    }
    // Returning false stops ListWindows; this happens only without ListAll, on an exact
    // executable-name match or a pid match.
    return data.ListAll || !(exe == data.ExeName || window.pid == data.ProcessId);
}

void ListWindows(bool listAll, const std::string& exeName, int32_t processId, TProcessData& data)
{
    InitProcessData(data);
    data.ListAll = listAll;
    data.ExeName = exeName;
    data.ProcessId = processId;
    for (const auto& window : platform::wnd::EnumWindows())
        if (!ProcessViewerEnumProc(window, data))
            break;
}

void GetWindowProcessList(bool withPids, bool withHandles, std::string& list)
{
    TProcessData data;
    // With listAll true the stop test never fires, so "*" and -1 have no effect, and every window
    // adds its own entry even when names repeat.
    ListWindows(true, "*", -1, data);
    if (!withPids && !withHandles) {
        list = data.ExeList;
        return;
    }
    const auto names = Items(data.ExeList);
    // Names and values pair by index, which holds because each window appends to every list
    // together.
    const auto values = Items(withPids ? data.PidList : data.HandleList);
    list = "|";
    for (size_t i = 0; i < names.size() && i < values.size(); ++i)
        Append(list, names[i] + "=" + values[i]);
}
