#pragma once
// Macros in angle brackets in setup texts and paths become values of the running system:
// dates, user and computer names, the install folders, system folders and their mount
// points, the special folders and run-time directories, the folder the setup came from
// and the temp folder; relative ".." parts become full paths. The result is data: it is
// never run through a shell.
#include <cstdint>
#include <functional>
#include <string>

// What the expander reads of the system; every member has a default (see Common.cpp).
struct MacroEnvironment {
    std::function<std::string()> loggedUserName;
    std::function<std::string()> registeredOwner;
    std::function<std::string()> registeredOrganization;
    std::function<std::string()> computerName;
    std::function<std::string()> domainName;
    std::function<std::string()> windowsDir;  // the system's own folder
    std::function<std::string()> systemDir;
    std::function<std::string()> programPath;   // the stub's own file
    std::function<std::string()> tempDir;
    std::function<std::string()> originSwitch;  // value of "/OriginExe", "" when absent
    std::function<std::string()> currentDir;
    std::function<std::string(const std::string& key, const std::string& valueName)> readRegistry;
    std::function<std::string()> dateSeparator;
    std::function<std::string(int month)> longMonthName;
};
// Replaces members of the environment (tests); empty members keep the defaults.
void SetMacroEnvironment(const MacroEnvironment& environment);

// Expands the macros of `text` into `result`. `folderSuffix` ("/") follows a folder value
// unless the token ends the text, is followed by a blank or by the character that both
// opens and closes the text. `folderFlag` enables the folder macros, `expandDots` turns
// paths with ".." into full paths; `userMacros` has no effect.
void ExpandMacros(const std::string& text, const std::string& folderSuffix, bool expandDots, bool userMacros,
                  bool folderFlag, std::string& result);
// Install folders 1 to 3: application, common and auxiliary folder.
void SetInstallDirs(const std::string& applicationDir, const std::string& commonDir, const std::string& auxDir);
int GetLastExecutableExitCode();
// Local date-time in seconds on the days-since-1899-12-30 scale, rounded.
int64_t GetTimeSeconds();

namespace macros {
// Reduces doubled "/" of a path, keeping the "//" of an address ("https://").
std::string CleanDoubledSeparators(const std::string& text);
// Forgets the origin program found so far (tests).
void ResetOrigin();
}  // namespace macros
