/*
 * Answers folder questions through a replaceable SystemFolders provider: its folder function maps
 * an id to a path, and each Get...Dir function tries that path first, then fallbacks built from
 * the profiles, user or all-users folders or the system folder. Chain moves on only while the
 * value is not an existing folder, and Trailing gives each result one closing slash or none.
 * Lookups through ShellFolderPath may create the folder they name, so asking can change the disk.
 */
#include "ShellDir.h"

#include "UtilsPaths.h"
#include "UtilsRegIni.h"
#include "platform/Folders.h"

#include <QStandardPaths>

#include <sys/stat.h>

#include <cstdlib>

namespace {

SystemFolders& Provider()
{
    // Built from the defaults on first use; SetSystemFolders replaces it for every later call.
    static SystemFolders provider = DefaultSystemFolders();
    return provider;
}

// An unset or empty variable gives the fallback.
std::string EnvOr(const char* var, const std::string& fallback)
{
    const char* v = std::getenv(var);
    return v && *v ? std::string(v) : fallback;
}

std::string Home() { return EnvOr("HOME", "/"); }
std::string DataHome() { return EnvOr("XDG_DATA_HOME", Home() + "/.local/share"); }


std::string NoSlash(std::string folder)
{
    // "/" alone is kept, so the root never becomes the empty text.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string Trailing(const std::string& folder, bool trailing)
{
    const std::string bare = NoSlash(folder);
    if (!trailing || bare.empty())
        return bare;
    // The root already ends in a slash and an empty folder stays empty: "/usr" gives "/usr/", "/"
    // stays "/".
    return bare == "/" ? bare : bare + "/";
}

std::string Parent(const std::string& folder)
{
    const std::string bare = NoSlash(folder);
    const size_t slash = bare.rfind('/');
    if (slash == std::string::npos || bare == "/")
        return {};
    // "/a/b/" gives "/a", "/a" gives "/", and "/" or a name without a slash gives the empty text.
    return slash == 0 ? "/" : bare.substr(0, slash);
}

std::string WindowsDir() { return Provider().windowsDir ? NoSlash(Provider().windowsDir()) : std::string("/usr"); }

// First source, then fallbacks while the value is empty or not an existing folder; the
// last fallback is taken as it is.
template <class... Fallbacks>
std::string Chain(std::string value, Fallbacks&&... fallbacks)
{
    ((value = platform::IsFolder(value) ? value : fallbacks()), ...);
    // The fold calls each fallback only when the value so far fails the folder test, so later
    // fallbacks, with the lookups and folder creation they do, are skipped once an existing folder
    // is found.
    return value;
}

// Exactly one slash between folder and name; an empty folder leaves the bare name.
std::string In(const std::string& folder, const std::string& name) { return Trailing(folder, true) + name; }

}  // namespace

// The table from folder identifiers to this system's folders:
//   CSIDL_PERSONAL            XDG documents folder (~/Documents)
//   CSIDL_APPDATA             $XDG_CONFIG_HOME (~/.config)
//   CSIDL_LOCAL_APPDATA       $XDG_DATA_HOME (~/.local/share)
//   CSIDL_COMMON_APPDATA      /usr/local/share (first of the XDG data folders)
//   CSIDL_STARTMENU, PROGRAMS $XDG_DATA_HOME/applications (menu entries)
//   CSIDL_COMMON_STARTMENU, CSIDL_COMMON_PROGRAMS  /usr/local/share/applications
//   CSIDL_DESKTOPDIRECTORY    XDG desktop folder (~/Desktop)
//   CSIDL_COMMON_DOCUMENTS, CSIDL_COMMON_DESKTOPDIRECTORY  none: the fallbacks answer
// The system folder is the stand-in of the path routines (/usr); the registered owner
// comes from the registry.
SystemFolders DefaultSystemFolders()
{
    SystemFolders f;
    // Each call reads the environment anew, so XDG variables set after start are seen.
    f.folder = [](int csidl) -> std::string {
        switch (csidl) {
        case CSIDL_PERSONAL: return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
        case CSIDL_APPDATA: return EnvOr("XDG_CONFIG_HOME", Home() + "/.config");
        case CSIDL_LOCAL_APPDATA: return DataHome();
        case CSIDL_COMMON_APPDATA: return "/usr/local/share";
        case CSIDL_STARTMENU:
        case CSIDL_PROGRAMS: return DataHome() + "/applications";
        case CSIDL_COMMON_STARTMENU:
        case CSIDL_COMMON_PROGRAMS: return "/usr/local/share/applications";
        case CSIDL_DESKTOPDIRECTORY: return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString();
        default: return {};
        }
    };
    f.windowsDir = [] { return Utils::GetWindowsDir(false); };
    f.registeredOwner = [] { return Utils::GetRegisteredOwner(); };
    return f;
}

void SetSystemFolders(SystemFolders folders)
{
    // Without a folder function the whole argument is dropped and the defaults return; with one, a
    // missing windowsDir makes the system folder /usr and a missing registeredOwner gives no
    // owner.
    Provider() = folders.folder ? std::move(folders) : DefaultSystemFolders();
}

std::string ShellSpecialFolder(int csidl)
{
    // The low byte chooses the folder, so flags such as CSIDL_FLAG_CREATE or-ed into the id do not
    // change the lookup.
    return Provider().folder ? NoSlash(Provider().folder(csidl & 0xFF)) : std::string();
}

std::string ShellFolderPath(int csidl)
{
    const std::string folder = ShellSpecialFolder(csidl);
    // Created with mode 0700 only when asked for and missing; the path comes back whatever
    // MakePath did, so callers test it again with IsFolder.
    if (!folder.empty() && (csidl & CSIDL_FLAG_CREATE) && !platform::IsFolder(folder))
        platform::MakePath(folder, 0700);
    return folder;
}

std::string GetProfilesDir(bool trailing)
{
    const std::string owner = Provider().registeredOwner ? Provider().registeredOwner() : std::string();
    const std::string profile = In(WindowsDir(), "Profiles/") + owner;
    // With the default system folder and owner x this is /usr/Profiles/x when that folder exists,
    // else /usr.
    return Trailing(!owner.empty() && platform::IsFolder(profile) ? profile : WindowsDir(), trailing);
}

std::string GetUserDir(bool trailing)
{
    const std::string docs = ShellFolderPath(CSIDL_PERSONAL | CSIDL_FLAG_CREATE);
    // The parent of the documents folder, ~/Documents giving the home folder; the profiles folder
    // when documents is missing.
    const std::string first = platform::IsFolder(docs) ? Parent(docs) : std::string();
    return Trailing(Chain(first, [] { return GetProfilesDir(false); }), trailing);
}

std::string GetDocumentsAndSettingsDir(bool trailing)
{
    const std::string docs = ShellFolderPath(CSIDL_PERSONAL | CSIDL_FLAG_CREATE);
    std::string first = platform::IsFolder(docs) ? Parent(docs) : std::string();
    // One more level up: /home/u/Documents gives /home.
    first = platform::IsFolder(first) ? Parent(first) : std::string();
    return Trailing(Chain(first, [] { return GetProfilesDir(false); }), trailing);
}

std::string GetAllUsersDir(bool trailing)
{
    const std::string common = ShellFolderPath(CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE);
    // With the default table, /usr/local/share gives /usr/local; otherwise the system folder
    // answers.
    const std::string first = platform::IsFolder(common) ? Parent(common) : std::string();
    return Trailing(Chain(first, [] { return WindowsDir(); }), trailing);
}

std::string GetUserAppDataDir(bool trailing)
{
    return Trailing(Chain(ShellFolderPath(CSIDL_APPDATA | CSIDL_FLAG_CREATE),
                          [] { return In(GetProfilesDir(false), "Application Data"); }),
                    trailing);
}

std::string GetUserLocalAppDataDir(bool trailing)
{
    // Falls back to the same Application Data folder as the roaming one above.
    return Trailing(Chain(ShellFolderPath(CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE),
                          [] { return In(GetProfilesDir(false), "Application Data"); }),
                    trailing);
}

std::string GetAllUsersAppDataDir(bool trailing)
{
    return Trailing(Chain(ShellFolderPath(CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE),
                          [] { return In(WindowsDir(), "Application Data"); }),
                    trailing);
}

std::string GetMyDocumentsDir(bool trailing)
{
    return Trailing(Chain(ShellFolderPath(CSIDL_PERSONAL | CSIDL_FLAG_CREATE),
                          [] { return In(GetProfilesDir(false), "My Documents"); }),
                    trailing);
}

std::string GetAllUsersDocumentsDir(bool trailing)
{
    // The default table has no common documents folder, so the system folder's Documents answers
    // unless a replaced provider gives one.
    return Trailing(Chain(ShellFolderPath(CSIDL_COMMON_DOCUMENTS | CSIDL_FLAG_CREATE),
                          [] { return In(WindowsDir(), "Documents"); }),
                    trailing);
}

std::string GetUserStartMenuDir(bool trailing)
{
    // User menu entries, then Start Menu under the user folder, then under the all-users folder,
    // the last taken even when missing.
    return Trailing(Chain(ShellSpecialFolder(CSIDL_STARTMENU), [] { return In(GetUserDir(false), "Start Menu"); },
                          [] { return In(GetAllUsersDir(false), "Start Menu"); }),
                    trailing);
}

std::string GetAllUsersStartMenuDir(bool trailing)
{
    return Trailing(Chain(ShellSpecialFolder(CSIDL_COMMON_STARTMENU),
                          [] { return In(GetAllUsersDir(false), "Start Menu"); }),
                    trailing);
}

std::string GetUserStartProgramMenuDir(bool trailing)
{
    return Trailing(Chain(ShellSpecialFolder(CSIDL_PROGRAMS), [] { return In(GetUserDir(false), "Start Menu/Programs"); },
                          [] { return In(GetAllUsersDir(false), "Start Menu/Programs"); }),
                    trailing);
}

std::string GetAllUsersStartProgramMenuDir(bool trailing)
{
    return Trailing(Chain(ShellSpecialFolder(CSIDL_COMMON_PROGRAMS),
                          [] { return In(GetAllUsersDir(false), "Start Menu/Programs"); }),
                    trailing);
}

std::string GetUserDesktopDir(bool trailing)
{
    return Trailing(Chain(ShellSpecialFolder(CSIDL_DESKTOPDIRECTORY), [] { return In(GetUserDir(false), "Desktop"); },
                          [] { return In(GetAllUsersDir(false), "Desktop"); }),
                    trailing);
}

std::string GetAllUsersDesktopDir(bool trailing)
{
    return Trailing(Chain(ShellSpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY),
                          [] { return In(GetAllUsersDir(false), "Desktop"); }),
                    trailing);
}
