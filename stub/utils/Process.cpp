/*
 * Finds other programs by executable name or path and acts on them. Each lookup takes a fresh
 * snapshot with Processes, where every entry carries a path (the executable, else argv[0]) and its
 * base name, and FindCandidate or FindByNameList picks the match; the Tasklist, Toolhelp and PsAPI
 * variants all end in these two matchers. FindMainWindowOfExe turns the found pid into a window by
 * scoring that pid's windows with TAnalizer. Closing and quitting post messages to that window;
 * quitting falls back to platform::proc::QuitProcess, and terminating goes straight to
 * TerminateProcess, both given the entry's start time with its pid.
 */
#include "Process.h"

#include "ProcessViewer.h"
#include "UtilsPump.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>

using platform::text::SameText;
using platform::text::Trim;

namespace {

// One snapshot entry; its start time travels with the pid to QuitProcess and TerminateProcess.
struct Candidate {
    int32_t pid = 0;
    uint64_t startTime = 0;
    std::string path;  // full path, or argv[0] when the executable cannot be read
    std::string name;  // its last part
};

// The part after the last '/', or the whole text when there is none; "/usr/bin/" gives "".
std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Trims, strips one pair of surrounding quotes and trims again: ` " /a b " ` gives "/a b".
std::string Unquoted(const std::string& text)
{
    std::string t = Trim(text);
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"')
        t = Trim(t.substr(1, t.size() - 2));
    return t;
}

// Reads up to the first NUL of the command line; empty when the file cannot be read or is empty.
std::string Argv0(int32_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string arg0;
    std::getline(in, arg0, '\0');
    return arg0;
}

// This user's processes, earliest started first.
std::vector<Candidate> Processes()
{
    std::vector<Candidate> list;
    for (const auto& p : platform::proc::ListProcesses()) {
        Candidate c;
        c.pid = int32_t(p.pid);
        c.startTime = p.startTime;
        c.path = p.exePath.empty() ? Argv0(c.pid) : p.exePath;
        c.name = BaseName(c.path);
        // Entries whose executable and command line both give nothing are dropped, so such
        // processes never match.
        if (!c.path.empty())
            list.push_back(std::move(c));
    }
    return list;
}

// The canonical path standing for a name's short form: only for names that resolve.
std::optional<std::string> ShortForm(const std::string& path)
{
    // realpath resolves a relative name against the current directory and fails for a path that
    // does not exist; with a null buffer it allocates the result, which is freed here after
    // copying.
    if (path.empty())
        return std::nullopt;
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return std::nullopt;
    std::string s = real;
    std::free(real);
    return s;
}

bool SameShortForm(const std::optional<std::string>& a, const std::optional<std::string>& b)
{
    return a && b && *a == *b;  // a form that cannot be had matches nothing
}

// Three tests in order: the full path, then the base name unless fullPathOnly, then the canonical
// path. Asking for "app" matches "/opt/x/app" by name, but not with fullPathOnly.
bool Matches(const Candidate& c, const std::string& executable, const std::optional<std::string>& exeShort,
             bool fullPathOnly)
{
    if (SameText(Trim(c.path), executable))
        return true;
    if (!fullPathOnly && SameText(Trim(c.name), executable))
        return true;
    // Reached only when the text tests fail, and costs one realpath call per such entry.
    return SameShortForm(ShortForm(c.path), exeShort);
}

// The match over the process list: the first started with `firstListed`, else the last.
const Candidate* FindCandidate(const std::vector<Candidate>& list, const std::string& executable, bool fullPathOnly,
                               bool firstListed)
{
    const std::string exe = Unquoted(executable);
    if (exe.empty())
        return nullptr;
    // The canonical form of the name asked for is worked out once, outside the loop.
    const auto exeShort = ShortForm(exe);
    const Candidate* found = nullptr;
    for (const Candidate& c : list) {
        if (!Matches(c, exe, exeShort, fullPathOnly))
            continue;
        // Without firstListed the loop goes on, so the last match in the list wins.
        found = &c;
        if (firstListed)
            break;
    }
    return found;
}

// The process a name or path stands for (see FindPIDByNameList), with its start time.
const Candidate* FindByNameList(const std::vector<Candidate>& list, const std::string& executable, bool fullPaths,
                                bool firstListed)
{
    const std::string exe = Unquoted(executable);
    if (exe.empty())
        return nullptr;
    const std::string fileName = BaseName(exe);
    // Without fullPaths this is the canonical form of the bare file name, which realpath resolves
    // against the current directory.
    const auto exeShort = ShortForm(fullPaths ? exe : fileName);
    const Candidate* found = nullptr;
    for (const Candidate& c : list) {
        // With full paths, a listed path is compared with the whole path asked for: a bare
        // name never matches a full path.
        const bool same = fullPaths ? SameText(Trim(c.path), exe) : SameText(Trim(c.name), fileName);
        // Compares like with like: full path with full path, or base name with base name.
        if (!same && !SameShortForm(ShortForm(fullPaths ? c.path : c.name), exeShort))
            continue;
        found = &c;
        if (firstListed)
            break;
    }
    return found;
}

// Splits on every comma with no quote handling: "a,,b" gives "a", "" and "b". Callers remove the
// quotes first.
std::vector<std::string> CsvFields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t pos = 0;
    for (;;) {
        const size_t comma = line.find(',', pos);
        fields.push_back(line.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    return fields;
}

}  // namespace

// Fills slots in order with a score of 0; Score fills in the scores later.
bool TAnalizer::Add(platform::wnd::Handle window)
{
    if (Count >= kMaxWindows)
        return false;
    Windows[size_t(Count)] = window;
    Scores[size_t(Count)] = 0;
    ++Count;
    return true;
}

// The strict comparison keeps the earliest-collected window among equal scores.
platform::wnd::Handle TAnalizer::MainWindow() const
{
    int best = -1;
    for (int i = 0; i < Count; ++i)
        if (Scores[size_t(i)] > 0 && (best < 0 || Scores[size_t(i)] > Scores[size_t(best)]))
            best = i;
    return best < 0 ? 0 : Windows[size_t(best)];
}

// Drops every double quote and turns each CR LF into '|' as the line break; a bare LF does not
// split lines. For example, `"a.exe","12"` CR LF `"b.exe","45"` gives the lines "a.exe,12" and
// "b.exe,45".
int32_t PidFromTasklist(const std::string& output, const std::string& fileName, bool firstListed)
{
    std::string text = Trim(output);
    std::string clean;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"')
            continue;
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            clean += '|';
            ++i;
        } else {
            clean += text[i];
        }
    }
    std::vector<std::string> lines;
    size_t pos = 0;
    for (;;) {
        const size_t bar = clean.find('|', pos);
        lines.push_back(clean.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
        if (bar == std::string::npos)
            break;
        pos = bar + 1;
    }
    const std::string name = BaseName(Unquoted(fileName));
    auto pidOf = [&](const std::string& line) -> int32_t {
        const auto fields = CsvFields(line);
        if (fields.size() < 2 || !SameText(Trim(fields[0]), name))
            return 0;
        const std::string digits = Trim(fields[1]);
        // At most nine digits, so std::stol never gives more than 999,999,999, which fits int32_t.
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            return 0;
        return int32_t(std::stol(digits));
    };
    const int n = int(lines.size());
    for (int k = 0; k < n; ++k) {
        // k walks from the start with firstListed and from the end otherwise.
        const int32_t pid = pidOf(lines[size_t(firstListed ? k : n - 1 - k)]);
        // A line whose PID parses as 0 counts as no match, and the search goes on.
        if (pid > 0)
            return pid;
    }
    return 0;
}

// This system lists processes from /proc whatever the method asked for; the listing by
// file name alone is what the task list gives.
int32_t FindPIDByTasklist(const std::string& executable, bool firstListed)
{
    const auto list = Processes();
    // Reduces the request to its file name and allows name matches, so a path asked for matches
    // any process of that file name.
    const Candidate* c = FindCandidate(list, BaseName(Unquoted(executable)), false, firstListed);
    return c ? c->pid : 0;
}

int32_t FindPIDByToolhelp(const std::string& executable, bool fullPathOnly, bool firstListed)
{
    const auto list = Processes();
    const Candidate* c = FindCandidate(list, executable, fullPathOnly, firstListed);
    return c ? c->pid : 0;
}

// Any match will do, so the latest match is taken and name matches count.
bool IsExeRunningToolhelp(const std::string& executable) { return FindPIDByToolhelp(executable, false, false) != 0; }

std::vector<int32_t> EnumProcessIds()
{
    std::vector<int32_t> ids;
    for (const auto& p : platform::proc::ListProcesses())
        ids.push_back(int32_t(p.pid));
    return ids;
}

int32_t FindPIDByPsAPI(const std::string& executable, bool fullPathOnly, bool firstListed)
{
    // Identical to FindPIDByToolhelp on this system.
    return FindPIDByToolhelp(executable, fullPathOnly, firstListed);
}

void GetProcessNameList(bool fullPaths, bool withPids, std::string& list)
{
    // The list always starts with "|" and each item ends with one, so no processes gives "|" and
    // two gives "|a=12|b=40|".
    list = "|";
    for (const Candidate& c : Processes()) {
        const std::string name = fullPaths ? c.path : c.name;
        if (!name.empty())
            list += (withPids ? name + "=" + std::to_string(c.pid) : name) + "|";
    }
}

int32_t FindPIDByNameList(const std::string& executable, bool fullPaths, bool firstListed)
{
    const auto list = Processes();
    const Candidate* c = FindByNameList(list, executable, fullPaths, firstListed);
    return c ? c->pid : 0;
}

// Compares base names only and takes any match.
bool IsExeRunning(const std::string& executable) { return FindPIDByNameList(Unquoted(executable), false, false) != 0; }

platform::wnd::Handle FindMainWindowOfExe(const std::string& executable, bool fullPathOnly, bool firstListed)
{
    // At most kMaxWindows windows of that pid are collected, and infos keeps their captions and
    // visibility for the scoring callbacks.
    const int32_t pid = FindPIDByPsAPI(executable, fullPathOnly, firstListed);
    if (pid == 0)
        return 0;
    TAnalizer analizer(pid);
    std::vector<platform::wnd::WindowInfo> infos;
    for (const auto& w : platform::wnd::EnumWindows())
        if (w.pid == pid && analizer.Add(w.handle))
            infos.push_back(w);
    auto infoOf = [&](platform::wnd::Handle h) -> const platform::wnd::WindowInfo* {
        for (const auto& w : infos)
            if (w.handle == h)
                return &w;
        return nullptr;
    };
    analizer.Score([](platform::wnd::Handle h) { return platform::wnd::GetWindowOwner(h); },
                   [&](platform::wnd::Handle h) { return infoOf(h) && !infoOf(h)->caption.empty(); },
                   [&](platform::wnd::Handle h) { return infoOf(h) && infoOf(h)->visible; });
    return analizer.MainWindow();
}

bool PostProcessMessage(const std::string& executable, bool fullPathOnly, uint32_t message, int64_t wParam,
                        int64_t lParam)
{
    const platform::wnd::Handle window = FindMainWindowOfExe(executable, fullPathOnly, false);
    // False both when no main window is found and when posting fails.
    return window != 0 && platform::wnd::PostMessage(window, message, wParam, lParam);
}

bool CloseExe(const std::string& executable, bool fullPathOnly, int waitMs)
{
    const bool posted = PostProcessMessage(executable, fullPathOnly, WM_CLOSE, 15, 255);
    // The result is whether the post succeeded, whatever the wait saw afterwards.
    if (waitMs > 0)
        WaitForExeExit(executable, waitMs);
    return posted;
}

bool QuitExe(const std::string& executable, bool fullPathOnly)
{
    // A program of ours is asked through its window; any other gets SIGINT, the signal
    // that asks a program to stop on its own terms.
    if (PostProcessMessage(executable, fullPathOnly, WM_QUIT, 15, 255))
        return true;
    // Used only when no quit message could be posted; the latest match in the snapshot is taken.
    const auto list = Processes();
    const Candidate* c = FindCandidate(list, executable, fullPathOnly, false);
    return c && platform::proc::QuitProcess(c->pid, c->startTime);
}

bool TerminateExe(const std::string& executable, bool fullPathOnly)
{
    // SIGKILL: immediate, as a forced termination is. The start time guards against the
    // pid having been reused meanwhile.
    const auto list = Processes();
    const Candidate* c = FindByNameList(list, executable, fullPathOnly, false);
    // The stub's own process is never killed, even when its name matches.
    return c && c->pid != ::getpid() && platform::proc::TerminateProcess(c->pid, c->startTime);
}

void WaitForExeExit(const std::string& executable, int timeoutMs)
{
    const std::string exe = Unquoted(executable);
    // A timeout of 0 means 1,000 ms; a negative one puts the deadline in the past, and the
    // do-while still checks once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs == 0 ? 1000 : timeoutMs);
    do {
        if (!IsExeRunning(exe))
            return;
        // The deadline is tested after each pause, so the wait can run past it by up to one pause.
        Utils::DelayPumped(100, 0);
    } while (std::chrono::steady_clock::now() <= deadline);
}

void WaitWhileWindowExists(const std::string& className, const std::optional<std::string>& windowName)
{
    // There is no time limit: this returns only once no such window is found.
    while (platform::wnd::FindWindow(className, windowName) != 0)
        Utils::YieldX(100);
}
