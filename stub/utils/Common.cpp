/*
 * Expands angle-bracket macros in text: user and host names, a date, install and system folders,
 * mount points and well-known user folders, then, on request, resolves paths that contain "..".
 * Every system lookup goes through one process-wide MacroEnvironment of callbacks, built from
 * system defaults on first use and overridable field by field with SetMacroEnvironment. The three
 * install folders come from SetInstallDirs and stay empty until it is called. The origin program
 * is cached in KeptOrigin until ResetOrigin. ExpandMacros matches tokens without regard to case,
 * and folder tokens go through FolderReplace, which strips final slashes and may append the
 * caller's suffix.
 */
#include "Common.h"

#include "Files.h"
#include "PakvinBridge.h"
#include "RunTimeDir.h"
#include "ShellDir.h"
#include "UtilsPaths.h"
#include "UtilsPump.h"
#include "UtilsRegIni.h"
#include "platform/DateTime.h"
#include "platform/Folders.h"
#include "platform/Text.h"

#include <QDir>
#include <QLocale>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

using platform::text::UpperCase;

namespace {

// The defaults answer from this system: the user's account, host and domain names, the
// registered owner and company, the stand-ins for the system's folders, the private temp
// folder, and registry values (the well-known folder values have Linux counterparts).
MacroEnvironment DefaultEnvironment()
{
    MacroEnvironment e;
    // Each field is a callback, so its value is fetched anew on every expansion rather than once
    // at start-up.
    e.loggedUserName = [] { return Utils::GetCurrentUserName(); };
    e.registeredOwner = [] { return Utils::GetRegisteredOwner(); };
    e.registeredOrganization = [] { return Utils::GetRegisteredOrganization(); };
    e.computerName = [] { return Utils::GetComputerNameText(); };
    e.domainName = [] { return Utils::GetCurrentDomainName(); };
    e.windowsDir = [] { return Utils::GetWindowsDir(false); };
    e.systemDir = [] { return Utils::GetSystemDir(false); };
    e.programPath = [] { return Utils::GetExeName(false); };
    e.tempDir = [] { return Utils::GetTempDir(false); };
    e.originSwitch = [] { return Utils::GetParamValue("/OriginExe", ""); };
    e.currentDir = [] { return QDir::currentPath().toStdString(); };
    e.readRegistry = [](const std::string& key, const std::string& value) {
        return Utils::ReadRegString(key, value, "", false);
    };
    // The separator is the first non-letter in the locale's short date format: "dd.MM.yy" gives
    // ".", and "M/d/yy" gives "/". A format made only of letters falls back to "/".
    e.dateSeparator = [] {
        const QString format = QLocale::system().dateFormat(QLocale::ShortFormat);
        for (const QChar c : format)
            if (!c.isLetter())
                return QString(c).toStdString();
        return std::string("/");
    };
    e.longMonthName = [](int month) { return QLocale::system().monthName(month, QLocale::LongFormat).toStdString(); };
    return e;
}

MacroEnvironment& Env()
{
    // Built on the first call, so every later lookup and SetMacroEnvironment work on this same
    // object.
    static MacroEnvironment env = DefaultEnvironment();
    return env;
}

struct InstallDirs {
    // Index 0 is the application folder, 1 the common folder and 2 the auxiliary folder, in the
    // order SetInstallDirs takes them.
    std::string dirs[3];
};
InstallDirs& Installed()
{
    static InstallDirs d;
    return d;
}

// An empty program means the origin has not been settled yet, so OriginOf looks it up again.
struct Origin {
    std::string program, folder;
};
Origin& KeptOrigin()
{
    static Origin o;
    return o;
}


std::string NoSlash(std::string folder)
{
    // Keeps a lone "/" so the root survives: "/opt//" becomes "/opt", "/" stays "/", and "" stays
    // "".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string FolderOf(const std::string& path)
{
    // "/a/b" gives "/a", "/a" gives "/", and a name with no slash gives "".
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

size_t FindNoCase(const std::string& text, const std::string& token, size_t from = 0)
{
    // Both strings are upper-cased on each call, so the position found is taken to be valid in the
    // original text as well.
    return UpperCase(text).find(UpperCase(token), from);
}

bool Contains(const std::string& text, const std::string& token) { return FindNoCase(text, token) != std::string::npos; }

void ReplaceAll(std::string& text, const std::string& token, const std::string& value)
{
    const std::string upperToken = UpperCase(token);
    std::string upper = UpperCase(text);
    size_t pos = 0;
    while ((pos = upper.find(upperToken, pos)) != std::string::npos) {
        text.replace(pos, token.size(), value);
        // The upper copy gets NULs in place of the value, so the two strings keep the same
        // positions and the inserted value can never be matched again. pos then skips past the
        // value, so a value that contains the token does not loop forever.
        upper.replace(pos, token.size(), std::string(value.size(), '\0'));
        pos += value.size();
    }
}

void Remove(std::string& text, const std::string& token) { ReplaceAll(text, token, ""); }

// Only ASCII letters count.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Every occurrence becomes the folder, followed by the suffix unless the first occurrence
// ends the text, stands before a blank, or before the character that encloses the text.
void FolderReplace(std::string& text, const std::string& token, const std::string& folder, const std::string& suffix)
{
    // The suffix decision rests on the first occurrence alone and is then applied to every
    // occurrence.
    const size_t first = FindNoCase(text, token);
    if (first == std::string::npos)
        return;
    const size_t after = first + token.size();
    bool withSuffix = true;
    if (after >= text.size() || text[after] == ' ') {
        withSuffix = false;
    } else {
        const char c = text[after];
        // For example, with suffix "/", the text "\"<WinDir>\"" starts and ends with the quote
        // that follows the token, so it gets no suffix, while "<WinDir>x" does get one.
        if (text.front() == text.back() && c == text.front() && c != '<' && !IsLetter(c))
            withSuffix = false;
    }
    ReplaceAll(text, token, NoSlash(folder) + (withSuffix ? suffix : std::string()));
}

void OriginOf(std::string& program, std::string& folder)
{
    Origin& o = KeptOrigin();
    // The value taken from the /OriginExe switch wins over this program's own path. The folder
    // falls back to the folder of our own program when the chosen program has no slash.
    if (o.program.empty()) {
        const std::string value = Env().originSwitch();
        const std::string self = Env().programPath();
        o.program = value.empty() ? self : value;
        o.folder = FolderOf(o.program);
        if (o.folder.empty())
            o.folder = FolderOf(self);
        program = o.program;
        folder = NoSlash(o.folder);
        if (value.empty())
            o = Origin{};  // looked up again next time
        return;
    }
    program = o.program;
    folder = NoSlash(o.folder);
}

// Mount point of a folder, with ("/home/") or without ("/home", "" for "/") a final "/".
std::string DriveOf(const std::string& folder, bool withSlash)
{
    std::string path = folder;
    // GetDriveRoot rewrites path in place to its mount point. A failure yields "" for both token
    // forms.
    if (!GetDriveRoot(path, true))
        return {};
    // The root becomes "", so the slashed form gives "/" and the bare form gives "".
    const std::string bare = path == "/" ? std::string() : NoSlash(path);
    return withSlash ? bare + "/" : bare;
}

std::string System16Dir()
{
    const std::string sys = NoSlash(Env().systemDir());
    const size_t at = sys.rfind("32");
    // Only the last "32" is removed, so "/w/system32" is tried as "/w/system". Next comes the
    // Windows folder plus "/System", and the system folder itself is the last resort.
    const std::string without = at == std::string::npos ? sys : sys.substr(0, at) + sys.substr(at + 2);
    if (platform::IsFolder(without))
        return without;
    const std::string winSystem = NoSlash(Env().windowsDir()) + "/System";
    return platform::IsFolder(winSystem) ? winSystem : sys;
}

std::string FontDir()
{
    // The registry value is used only when it names an existing folder; otherwise the result is
    // "/Fonts" under the Windows folder.
    const std::string fonts =
        Env().readRegistry("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Fonts");
    return platform::IsFolder(fonts) ? fonts : NoSlash(Env().windowsDir()) + "/Fonts";
}

std::string FormatDate(char format)
{
    const platform::TDateTime now = platform::Now();
    switch (format) {
    case '#': {
        const auto p = platform::DecodeDateTime(now);
        const std::string sep = Env().dateSeparator();
        return platform::FormatDateTime("dd", now) + sep + Env().longMonthName(p.month) + sep +
               platform::FormatDateTime("yyyy", now);
    }
    // The difference of two TDateTime values is in days, so flooring it gives the whole days
    // elapsed since the date that EncodeDateTime builds.
    case '0': return std::to_string(int64_t(std::floor(now - platform::EncodeDateTime(2000, 1, 1))));
    case '1': return platform::FormatDateTime("dd-mm-yy", now);
    case '2': return platform::FormatDateTime("mm-dd-yy", now);
    case '3': return platform::FormatDateTime("yy-mm-dd", now);
    case '4': return platform::FormatDateTime("dd-mm-yyyy", now);
    case '5': return platform::FormatDateTime("mm-dd-yyyy", now);
    case '6': return platform::FormatDateTime("yyyy-mm-dd", now);
    case '7': return platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", now);
    // An unknown format character gives "", and ExpandMacros then leaves the whole "<Date=" token
    // in place.
    default: return {};
    }
}

bool HasDots(const std::string& s) { return s.find("/..") != std::string::npos || s.find("../") != std::string::npos; }

// The full path, resolved lexically against the current folder. Addresses stay as they are.
std::string FullPath(const std::string& path)
{
    if (path.find("://") != std::string::npos)
        return path;
    const QDir current(QString::fromStdString(Env().currentDir()));
    std::string full = QDir::cleanPath(current.absoluteFilePath(QString::fromStdString(path))).toStdString();
    // ".." at the root stays at the root: "/../x" is "/x".
    while (full == "/.." || full.starts_with("/../"))
        full.erase(0, 3);
    // An empty cleaned path stands for the root.
    return full.empty() ? "/" : full;
}

}  // namespace

void SetMacroEnvironment(const MacroEnvironment& e)
{
    MacroEnvironment& env = Env();
    const MacroEnvironment defaults = DefaultEnvironment();
    // An empty callback restores the system default rather than keeping an earlier override, so
    // passing a default-constructed environment resets every field.
    auto pick = [](auto& target, const auto& given, const auto& fallback) { target = given ? given : fallback; };
    pick(env.loggedUserName, e.loggedUserName, defaults.loggedUserName);
    pick(env.registeredOwner, e.registeredOwner, defaults.registeredOwner);
    pick(env.registeredOrganization, e.registeredOrganization, defaults.registeredOrganization);
    pick(env.computerName, e.computerName, defaults.computerName);
    pick(env.domainName, e.domainName, defaults.domainName);
    pick(env.windowsDir, e.windowsDir, defaults.windowsDir);
    pick(env.systemDir, e.systemDir, defaults.systemDir);
    pick(env.programPath, e.programPath, defaults.programPath);
    pick(env.tempDir, e.tempDir, defaults.tempDir);
    pick(env.originSwitch, e.originSwitch, defaults.originSwitch);
    pick(env.currentDir, e.currentDir, defaults.currentDir);
    pick(env.readRegistry, e.readRegistry, defaults.readRegistry);
    pick(env.dateSeparator, e.dateSeparator, defaults.dateSeparator);
    pick(env.longMonthName, e.longMonthName, defaults.longMonthName);
}

void SetInstallDirs(const std::string& applicationDir, const std::string& commonDir, const std::string& auxDir)
{
    // All three folders are replaced together, so any folder not given becomes "".
    Installed() = InstallDirs{{applicationDir, commonDir, auxDir}};
}

int GetLastExecutableExitCode() { return LastExecutableExitCode; }

// TDateTime counts days, so multiplying by 86400 and rounding gives whole seconds.
int64_t GetTimeSeconds() { return int64_t(std::llround(platform::Now() * 86400.0)); }

std::string macros::CleanDoubledSeparators(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '/' && !out.empty() && out.back() == '/') {
            // "scheme://" keeps its two slashes.
            const bool address = out.size() >= 2 && out[out.size() - 2] == ':' &&
                                 (out.size() < 3 || out[out.size() - 3] != '/');
            if (!address)
                continue;
        }
        out += text[i];
    }
    return out;
}

// The next OriginOf call reads the switch and the program path again.
void macros::ResetOrigin() { KeptOrigin() = Origin{}; }

void ExpandMacros(const std::string& text, const std::string& suffix, bool expandDots, bool /*userMacros*/,
                  bool folderFlag, std::string& result)
{
    // Text with no "<" skips all macro work, and only the ".." step below can still change it.
    result = text;
    if (text.find('<') != std::string::npos) {
        std::string t = text;
        // Dates: only the first "<Date=", and only with a ">" somewhere after it.
        const size_t date = FindNoCase(t, "<Date=");
        if (date != std::string::npos && t.find('>', date + 6) != std::string::npos) {
            // "<Date=", the format character and the character after it (normally ">").
            const std::string value = FormatDate(t[date + 6]);
            if (!value.empty())
                t.replace(date, 8, value);
        }

        MacroEnvironment& env = Env();
        ReplaceAll(t, "<LoggedUserName>", env.loggedUserName());
        ReplaceAll(t, "<UserName>", env.registeredOwner());
        ReplaceAll(t, "<CompanyName>", env.registeredOrganization());
        ReplaceAll(t, "<ComputerName>", env.computerName());
        ReplaceAll(t, "<CurrentDomainName>", env.domainName());
        ReplaceAll(t, "<LastExecutableExitCode>", std::to_string(GetLastExecutableExitCode()));
        ReplaceAll(t, "<ReqFreeDiskSpaceMB>", "0");  // the stub requires no free space
        for (const char* token : {"<EnteredUserName>", "<EnteredCompanyName>", "<EnteredStartProgramMenu>",
                                  "<VendorCompanyName>", "<ProjectName>", "<ProgramDescriptiveName>", "<ProgramVersion>",
                                  "<SelectedLanguage>"})
            Remove(t, token);
        // The name substitutions reach the result whether or not folderFlag is set. afterNames
        // records this state so later steps can tell whether any folder step changed the text.
        result = t;
        const std::string afterNames = t;

        if (folderFlag) {
            const InstallDirs& inst = Installed();
            const std::string win = NoSlash(env.windowsDir()), sys = NoSlash(env.systemDir());
            Remove(t, "<UnInstallExePath>");
            // Only RunTimeDir numbers 1 to 8 are recognised.
            if (Contains(t, "<RunTimeDir_"))
                for (int n = 1; n <= 8; ++n)
                    if (const std::string token = "<RunTimeDir_" + std::to_string(n) + ">"; Contains(t, token))
                        FolderReplace(t, token, GetRunTimeDir(n), suffix);
            FolderReplace(t, "<Application Folder>", inst.dirs[0], suffix);
            FolderReplace(t, "<Common Folder>", inst.dirs[1], suffix);
            FolderReplace(t, "<Auxiliary Folder>", inst.dirs[2], suffix);
            FolderReplace(t, "<Windows Directory>", win, suffix);
            FolderReplace(t, "<System Directory>", sys, suffix);
            if (Contains(t, "<System16 Directory>"))
                FolderReplace(t, "<System16 Directory>", System16Dir(), suffix);
            // Once any earlier step in this block has changed the text, even just by removing
            // "<UnInstallExePath>", the short install tokens are deleted instead of expanded.
            if (t != afterNames)
                for (const char* token : {"<InstallDir>", "<InstallCommonDir>", "<InstallAuxDir>"})
                    Remove(t, token);
            Remove(t, "<AbsoluteDir>");
            FolderReplace(t, "<InstallDir>", inst.dirs[0], suffix);
            FolderReplace(t, "<InstallCommonDir>", inst.dirs[1], suffix);
            FolderReplace(t, "<InstallAuxDir>", inst.dirs[2], suffix);
            FolderReplace(t, "<WinDir>", win, suffix);
            FolderReplace(t, "<WinSysDir>", sys, suffix);
            FolderReplace(t, "<WinSys32Dir>", sys, suffix);
            if (Contains(t, "<WinSys16Dir>"))
                FolderReplace(t, "<WinSys16Dir>", System16Dir(), suffix);

            std::string originProgram, originFolder;
            // The origin is looked up only when an "<Origin" token appears, which covers
            // OriginDrive, OriginDisk and OriginDir; otherwise originFolder stays empty.
            const bool wantsOrigin = Contains(t, "<Origin");
            if (wantsOrigin)
                OriginOf(originProgram, originFolder);
            const struct {
                const char* name;
                const std::string* folder;
            } drives[] = {{"Install", &inst.dirs[0]}, {"Win", &win}, {"WinSys", &sys}, {"Origin", &originFolder}};
            for (const auto& d : drives) {
                const std::string drive = std::string("<") + d.name + "Drive>", disk = std::string("<") + d.name + "Disk>";
                // Drive and disk tokens use ReplaceAll, so they never get the suffix. "<WinDrive>"
                // ends in "/", and "<WinDisk>" does not.
                if (Contains(t, drive))
                    ReplaceAll(t, drive, DriveOf(*d.folder, true));
                if (Contains(t, disk))
                    ReplaceAll(t, disk, DriveOf(*d.folder, false));
            }

            const std::string self = env.programPath();
            const std::string selfFolder = FolderOf(self);
            const std::string shellFolders = "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
            const std::string currentVersion = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
            // Registry reads happen only when their token is present, so unused tokens cost no
            // lookup.
            if (Contains(t, "<StartMenuDir>"))
                FolderReplace(t, "<StartMenuDir>", env.readRegistry(shellFolders, "Start Menu"), suffix);
            if (Contains(t, "<ProgramFilesDir>"))
                FolderReplace(t, "<ProgramFilesDir>", env.readRegistry(currentVersion, "ProgramFilesDir"), suffix);
            if (Contains(t, "<CommonFilesDir>"))
                FolderReplace(t, "<CommonFilesDir>", env.readRegistry(currentVersion, "CommonFilesDir"), suffix);
            if (Contains(t, "<FontDir>"))
                FolderReplace(t, "<FontDir>", FontDir(), suffix);
            // SrcDir and ServiceDir both become the folder of this program's own path.
            FolderReplace(t, "<SrcDir>", selfFolder, suffix);
            FolderReplace(t, "<OriginDir>", originFolder, suffix);
            if (Contains(t, "<TempDir>"))
                FolderReplace(t, "<TempDir>", env.tempDir(), suffix);
            FolderReplace(t, "<ServiceDir>", selfFolder, suffix);

            const struct {
                const char* token;
                std::string (*getter)(bool);
            } special[] = {
                {"<UserDir>", GetUserDir},
                {"<UserAppDataDir>", GetUserAppDataDir},
                {"<UserLocalAppDataDir>", GetUserLocalAppDataDir},
                {"<MyDocumentsDir>", GetMyDocumentsDir},
                {"<UserStartMenuDir>", GetUserStartMenuDir},
                {"<UserStartProgramMenuDir>", GetUserStartProgramMenuDir},
                {"<UserDesktopDir>", GetUserDesktopDir},
                {"<DocumentsAndSettingsDir>", GetDocumentsAndSettingsDir},
                {"<AllUsersDir>", GetAllUsersDir},
                {"<AllUsersAppDataDir>", GetAllUsersAppDataDir},
                {"<AllUsersDocumentsDir>", GetAllUsersDocumentsDir},
                {"<AllUsersStartMenuDir>", GetAllUsersStartMenuDir},
                {"<AllUsersStartProgramMenuDir>", GetAllUsersStartProgramMenuDir},
                {"<AllUsersDesktopDir>", GetAllUsersDesktopDir},
            };
            for (const auto& s : special)
                if (Contains(t, s.token))
                    FolderReplace(t, s.token, s.getter(false), suffix);

            // Separators are cleaned only when a folder step changed the text; otherwise result
            // keeps the name-only substitutions.
            if (t != afterNames)
                result = macros::CleanDoubledSeparators(t);
        }
    }

    if (expandDots && HasDots(result)) {
        // A text that starts with "," or "|" is a list with that delimiter. ",a/../b,c" becomes
        // "," plus the full path of "a/../b", then ",c". Items without ".." stay as they are, and
        // a trailing delimiter is kept.
        if (result[0] == ',' || result[0] == '|') {
            // A delimited list: only its items with ".." change.
            const char d = result[0];
            std::string out(1, d);
            size_t pos = 1;
            while (pos < result.size()) {
                size_t end = result.find(d, pos);
                if (end == std::string::npos)
                    end = result.size();
                std::string item = result.substr(pos, end - pos);
                if (HasDots(item))
                    item = FullPath(item);
                out += item;
                if (end < result.size())
                    out += d;
                pos = end + 1;
            }
            result = out;
        } else {
            // Any other text is resolved as one path against the current folder.
            result = FullPath(result);
        }
    }
}
