/*
 * Works on "/"-separated paths and answers questions about the running program, its windows and
 * the system. GetExeDir and GetTempDir pass their folders through FixTrailingBackslash, and
 * CleanPath ends with RemoveTrailingBackslash. ShellExecuteFile sorts its input into addresses,
 * executables and documents; addresses and documents both go through one opener, which
 * SetUrlOpener may replace under a lock. User, computer and domain names come from the password
 * database, the host name and the USER variable.
 */
#include "UtilsPaths.h"

#include "platform/LastError.h"
#include "platform/Process.h"
#include "platform/SysError.h"
#include "platform/TempFolder.h"
#include "platform/Text.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QUrl>

#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Utils {

bool IsLeadByte(char) { return false; }

// "/" comes back untouched. Otherwise one trailing "/" is dropped from a path of three or more
// characters, and one is appended when asked. So "/usr/" gives "/usr" without the flag, and "/usr"
// gives "/usr/" with it.
std::string FixTrailingBackslash(const std::string& path, bool addBackslash)
{
    if (path == "/")
        return path;
    std::string s = path;
    if (s.size() >= 3 && s.back() == '/')
        s.pop_back();
    if (addBackslash)
        s.push_back('/');
    return s;
}

// The length test keeps the root: "/" is returned whole, while "a/" becomes "a".
std::string RemoveTrailingBackslash(const std::string& path)
{
    if (path.size() >= 2 && path.back() == '/')
        return path.substr(0, path.size() - 1);
    return path;  // "/" stays the root
}

// Paths of two characters or fewer come back unchanged. Otherwise the first character f is held
// apart and the rest r is scanned from its end, removing one slash of each doubled pair. No pair
// starting at r[0] is examined, so "//srv//a" becomes "//srv/a" with its leading pair intact. A
// pair whose preceding byte equals both the first and the last character of the path is left
// alone.
std::string CleanPath(const std::string& path, bool dropTrailingBackslash)
{
    std::string result = path;
    if (result.size() > 2) {
        const char f = path.front(), l = path.back();
        std::string r = path.substr(1);
        // i counts from 1 as positions do: the pair is r[i], r[i+1], the byte before it r[i-1].
        for (int i = int(r.size()) - 2; i >= 2; --i) {
            const size_t a = size_t(i) - 1, b = size_t(i), before = size_t(i) - 2;
            if (b < r.size() && r[a] == '/' && r[b] == '/' && !IsLeadByte(r[before])
                && !(f == l && r[before] == f))
                r.erase(a, 1);
        }
        // Only a path beginning with three or more slashes reaches this. "///x" leaves r as "//x",
        // one slash goes, and the result starts with exactly two.
        if (r.size() >= 2 && r[0] == '/' && r[1] == '/')
            r.erase(0, 1);
        result = f + r;
    }
    return dropTrailingBackslash ? RemoveTrailingBackslash(result) : result;
}

// Only the part after the last "/" is kept. With allExtensions every dot suffix goes, so
// "d/a.tar.gz" gives "a.tar" without it or "a" with it, and ".profile" gives "".
std::string ExtractFileNameNoExt(const std::string& path, bool allExtensions)
{
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    do {
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos)
            break;
        name.erase(dot);
    } while (allExtensions);
    return name;
}

std::string GetExeName(bool withoutExt)
{
    const std::string path = platform::proc::OwnExePath();
    // Without the flag the whole path is returned, not only the name.
    return withoutExt ? ExtractFileNameNoExt(path, false) : path;
}

std::string GetExeDir(bool withBackslash)
{
    const std::string path = platform::proc::OwnExePath();
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    return FixTrailingBackslash(dir, withBackslash);
}

std::string GetWindowsDir(bool withBackslash) { return FixTrailingBackslash("/usr", withBackslash); }

std::string GetSystemDir(bool withBackslash) { return FixTrailingBackslash("/usr/lib", withBackslash); }

std::string GetTempDir(bool withBackslash)
{
    const std::string dir = platform::temp::PrivateTempDir();
    // An empty answer stays empty rather than becoming "/".
    return dir.empty() ? dir : FixTrailingBackslash(dir, withBackslash);
}

std::string GetWindowClassName(platform::wnd::Handle window)
{
    if (window == 0)
        return {};
    const auto info = platform::wnd::GetWindowInfo(window);
    return info ? info->className : std::string();
}

std::string GetWindowCaption(platform::wnd::Handle window)
{
    if (window == 0)
        return {};
    const auto info = platform::wnd::GetWindowInfo(window);
    return info ? info->caption : std::string();
}

void GetWorkArea(TRect& rect)
{
    rect = TRect{};
    // Screens exist only under a GUI application; a console QCoreApplication, or none at all,
    // leaves the rectangle all zero.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect r = screen->availableGeometry();
        rect = TRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    }
}

// An area 1920 wide at 0 with width 1000 gives left = (1920 - 1000) / 2 = 460. A window wider than
// the area gets a negative offset, and without a screen the results are -width / 2 and -height /
// 2.
void CenterInWorkArea(int width, int height, int& left, int& top)
{
    TRect area;
    GetWorkArea(area);
    // C++ division truncates toward zero, as the halves must.
    left = area.Left + (area.Right - area.Left - width) / 2;
    top = area.Top + (area.Bottom - area.Top - height) / 2;
}

// Follows owners upward and returns the last window that has none. 0 stays 0, and after 64 steps
// the window reached is returned as it stands.
platform::wnd::Handle GetTopOwnerWindow(platform::wnd::Handle window)
{
    // Bounded: owner chains are short, and a loop between processes must not hang us.
    for (int depth = 0; window != 0 && depth < 64; ++depth) {
        const platform::wnd::Handle owner = platform::wnd::GetWindowOwner(window);
        if (owner == 0)
            break;
        window = owner;
    }
    return window;
}

std::string GetLastErrorText() { return platform::SysErrorText(platform::GetLastError()); }

namespace {
std::mutex& OpenerLock()
{
    static std::mutex m;
    return m;
}
std::function<bool(const std::string&)>& Opener()
{
    static std::function<bool(const std::string&)> opener;
    return opener;
}
// The opener is copied under the lock and called outside it. An opener that itself calls
// SetUrlOpener therefore does not block on the non-recursive mutex, and a replacement during the
// call cannot destroy the function being run.
bool OpenUrl(const std::string& url)
{
    std::function<bool(const std::string&)> opener;
    {
        std::lock_guard guard(OpenerLock());
        opener = Opener();
    }
    if (opener)
        return opener(url);
    // Without an opener the text is parsed as an already encoded URL.
    return QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(url)));
}
}  // namespace

void SetUrlOpener(std::function<bool(const std::string& url)> opener)
{
    std::lock_guard guard(OpenerLock());
    Opener() = std::move(opener);
}

bool ShellExecuteFile(const std::string& file, const std::string& parameters, int /*showCommand: no meaning here*/)
{
    // The lowered copy makes the scheme checks ignore case. Anything holding "://" or starting
    // with "mailto:" is treated as an address, never as a file, and a refused scheme returns false
    // without saving an error.
    const size_t scheme = file.find("://");
    const std::string lower = platform::text::LowerCase(file);
    if (scheme != std::string::npos || lower.rfind("mailto:", 0) == 0) {
        // Addresses often come from downloaded texts: only web and mail addresses are opened,
        // never other schemes that could start programs.
        if (lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0 || lower.rfind("mailto:", 0) == 0)
            return OpenUrl(file);
        return false;
    }
    struct stat st {};
    // A failed stat saves its error for GetLastErrorText; an empty name fails the same way without
    // calling stat.
    if (file.empty() || stat(file.c_str(), &st) != 0) {
        platform::SaveLastError();
        return false;
    }
    // Only regular files the caller may execute are started, directly from argv with no shell.
    // Directories and other files go to the desktop handler as file URLs.
    if (S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0) {
        std::vector<std::string> argv{file};
        for (const std::string& a : platform::proc::SplitCommand(parameters))
            argv.push_back(a);
        const bool ok = platform::proc::StartDetached(argv);
        if (!ok)
            platform::SaveLastError();
        return ok;
    }
    return OpenUrl(QUrl::fromLocalFile(QString::fromStdString(file)).toEncoded().toStdString());
}

void* LoadProcAddress(const std::string& library, const std::string& entryPoint, void*& module)
{
    // module receives the dlopen handle, or null when the library cannot be loaded; a missing
    // entry point still leaves the library open in module.
    module = dlopen(library.c_str(), RTLD_NOW);
    if (!module)
        return nullptr;
    return dlsym(module, entryPoint.c_str());
}

void* GetDllProcAddress(const std::string& library, const std::string& entryPoint)
{
    void* module = nullptr;
    return LoadProcAddress(library, entryPoint, module);  // the library stays loaded
}

std::string GetCurrentUserName()
{
    passwd pw {};
    passwd* found = nullptr;
    // Holds the strings of the password entry. A lookup that fails for any reason falls back to
    // the USER variable, and without that the name is empty.
    std::string buf(16384, '\0');
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
        return platform::text::Trim(found->pw_name);
    const char* user = std::getenv("USER");
    return user ? platform::text::Trim(user) : std::string();
}

std::string GetComputerNameText()
{
    char name[256] = {};
    // The array is zeroed and one byte is held back, so a truncated host name still ends in a NUL;
    // "host.lan" gives "host".
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    std::string s = name;
    const size_t dot = s.find('.');
    if (dot != std::string::npos)
        s.erase(dot);
    return platform::text::Trim(s);
}

std::string GetAccountDomain(const std::string& account)
{
    if (account.empty())
        return {};
    const size_t at = account.rfind('@');
    if (at != std::string::npos)
        return account.substr(at + 1);
    const size_t backslash = account.find('\\');
    if (backslash != std::string::npos)
        return account.substr(0, backslash);
    passwd pw {};
    passwd* found = nullptr;
    std::string buf(16384, '\0');
    // A name found neither way counts as local only when the password database knows it; otherwise
    // the result is "".
    if (getpwnam_r(account.c_str(), &pw, buf.data(), buf.size(), &found) == 0 && found)
        return GetComputerNameText();  // a local account's domain is the computer
    return {};
}

std::string GetCurrentDomainName() { return GetAccountDomain(GetCurrentUserName()); }

}  // namespace Utils
