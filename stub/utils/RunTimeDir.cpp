#include "RunTimeDir.h"

#include "Files.h"
#include "SUB.h"
#include "UtilsPump.h"
#include "UtilsRegIni.h"
#include "stub/utils/LangRes0.h"
#include "platform/Folders.h"

#include <sys/stat.h>

#include <array>

// Items of a definition (a "|" list read by position; "1" switches a method on):
//   0  App Paths entry on        1  its program file name (names the directory)
//   2  registry value on         3  root\key\value or root\key (names the directory)
//   4  file search on            5  the file name
//   6  search fixed drives       7  search network drives
//   8  folder search on          9  the folder: a full path or a path tail
//  10  search fixed drives      11  search network drives
//  12  fixed folder on          13  the folder
//  16  report "not found" when nothing was found
//  20  registry view of item 0, 21 of item 2: 0 default, 1 32-bit, 2 64-bit, 3+ both

namespace {

constexpr int kSlots = 8;

struct Slot {
    std::string definition;
    std::string resolved = "*";  // "*": not resolved yet
};
std::array<Slot, kSlots>& Slots()
{
    static std::array<Slot, kSlots> table;
    return table;
}

runtimedir::Environment& Env()
{
    static runtimedir::Environment env;
    return env;
}

std::string ReadRegistry(const std::string& key, const std::string& value, int view)
{
    // One registry view here: the 32-bit and 64-bit views read the same values.
    return Env().readRegistry ? Env().readRegistry(key, value, view) : Utils::ReadRegString(key, value, "", view == 2);
}

void ErrorBox(const std::string& text)
{
    if (Env().errorBox)
        Env().errorBox(text);
    else
        Utils::MsgError(1, text, "", "", 0);
}

std::string Item(const std::string& list, int k) { return SUB::Item(list, k, ""); }


bool IsFile(const std::string& path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string NoSlash(std::string folder)
{
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    return folder;
}

int ViewOf(const std::string& item)
{
    if (item.empty() || item.size() > 2 || item.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoi(item);
}

// Reads in the view asked for; "3 or more" reads the 32-bit view, then the 64-bit one.
template <class Read>
std::string InViews(int view, Read read)
{
    if (view < 3)
        return read(view);
    std::string value = read(1);
    return value.empty() ? read(2) : value;
}

}  // namespace

std::string ResolveRunTimeDir(const std::string& def)
{
    std::string folder, name;
    if (Item(def, 0) == "1") {
        name = Item(def, 1);
        const std::string key = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + name;
        const std::string program = InViews(ViewOf(Item(def, 20)), [&](int view) { return ReadRegistry(key, "", view); });
        folder = NoSlash(FolderOf(program));
    }
    if (folder.empty() && Item(def, 2) == "1") {
        const std::string path = Item(def, 3);
        name = path;
        const std::string value = InViews(ViewOf(Item(def, 21)), [&](int view) {
            std::string v = ReadRegistry(path, "", view);
            const size_t split = path.rfind('\\');
            if (v.empty() && split != std::string::npos)
                v = ReadRegistry(path.substr(0, split), path.substr(split + 1), view);
            return v;
        });
        folder = value;
        if (!platform::IsFolder(folder) && IsFile(folder) && platform::IsFolder(FolderOf(folder)))
            folder = FolderOf(folder);
        folder = NoSlash(folder);
    }
    if (folder.empty() && Item(def, 4) == "1") {
        const std::string file = Item(def, 5);
        if (name.empty())
            name = file;
        std::string found;
        if (Item(def, 6) == "1")
            FindFileOnDrives(file, DRIVE_FIXED, found);
        if (found.empty() && Item(def, 7) == "1")
            FindFileOnDrives(file, DRIVE_REMOTE, found);
        folder = NoSlash(FolderOf(found));
    }
    if (folder.empty() && Item(def, 8) == "1") {
        const std::string path = Item(def, 9);
        if (name.empty())
            name = path;
        std::string found;
        if (Item(def, 10) == "1")
            FindPathOnDrives(path, DRIVE_FIXED, found);
        if (found.empty() && Item(def, 11) == "1")
            FindPathOnDrives(path, DRIVE_REMOTE, found);
        folder = NoSlash(found);
    }
    if (folder.empty() && Item(def, 12) == "1")
        folder = NoSlash(Item(def, 13));
    if (folder.empty() && Item(def, 16) == "1") {
        std::string text;
        GetLangStringParam("RunTimeDir_01", "RunTimeDir (<?>)<P><P>Not Found!", name, text);
        ErrorBox(text);
    }
    return folder;
}

std::string GetRunTimeDir(int slot)
{
    if (slot < 1 || slot > kSlots)
        return {};
    Slot& s = Slots()[size_t(slot - 1)];
    if (s.resolved == "*")
        s.resolved = ResolveRunTimeDir(s.definition);
    return s.resolved;
}

void runtimedir::SetEnvironment(Environment environment) { Env() = std::move(environment); }

void runtimedir::SetDefinition(int slot, const std::string& definition)
{
    if (slot < 1 || slot > kSlots)
        return;
    Slots()[size_t(slot - 1)] = Slot{definition, "*"};
}
