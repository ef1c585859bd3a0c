#pragma once
// The special folders of the user and of all users (profile, application data,
// documents, start menu, programs menu, desktop), each from a first source with ordered
// fallbacks. Every getter ends its folder with exactly one "/" when `trailing` is set
// and with none when it is clear ("/" itself stays "/").
#include <functional>
#include <string>

// Folder identifiers, as the setups name them.
enum : int {
    CSIDL_PROGRAMS = 0x02,
    CSIDL_PERSONAL = 0x05,
    CSIDL_STARTMENU = 0x0B,
    CSIDL_DESKTOPDIRECTORY = 0x10,
    CSIDL_COMMON_STARTMENU = 0x16,
    CSIDL_COMMON_PROGRAMS = 0x17,
    CSIDL_COMMON_DESKTOPDIRECTORY = 0x19,
    CSIDL_APPDATA = 0x1A,
    CSIDL_LOCAL_APPDATA = 0x1C,
    CSIDL_COMMON_APPDATA = 0x23,
    CSIDL_COMMON_DOCUMENTS = 0x2E,
    CSIDL_FLAG_CREATE = 0x8000,
};

// Where the folders come from; the default answers from the XDG folders (see ShellDir.cpp).
struct SystemFolders {
    std::function<std::string(int csidl)> folder;  // "" when the system has no such folder
    std::function<std::string()> windowsDir;       // the system's own folder
    std::function<std::string()> registeredOwner;  // "" when unknown
};
// Replaces the provider (tests); an empty provider restores the default.
void SetSystemFolders(SystemFolders folders);
SystemFolders DefaultSystemFolders();

// The folder of an identifier without creating it; empty when there is none.
std::string ShellSpecialFolder(int csidl);
// The same; with CSIDL_FLAG_CREATE the folder is created (mode 0700) when missing.
std::string ShellFolderPath(int csidl);
// <system folder>/Profiles/<registered owner> when that exists, else the system folder.
std::string GetProfilesDir(bool trailing);

std::string GetUserDir(bool trailing);
std::string GetDocumentsAndSettingsDir(bool trailing);
std::string GetAllUsersDir(bool trailing);
std::string GetUserAppDataDir(bool trailing);
std::string GetUserLocalAppDataDir(bool trailing);
std::string GetAllUsersAppDataDir(bool trailing);
std::string GetMyDocumentsDir(bool trailing);
std::string GetAllUsersDocumentsDir(bool trailing);
std::string GetUserStartMenuDir(bool trailing);
std::string GetAllUsersStartMenuDir(bool trailing);
std::string GetUserStartProgramMenuDir(bool trailing);
std::string GetAllUsersStartProgramMenuDir(bool trailing);
std::string GetUserDesktopDir(bool trailing);
std::string GetAllUsersDesktopDir(bool trailing);
