/*
 * Builds the language file's path under the program folder, or under a folder a test set, and
 * reads texts from its STRINGS section. Each read falls back to the caller's default when the file
 * is missing or the value is empty.
 */
#include "LangRes0.h"

#include "UtilsPaths.h"
#include "UtilsRegIni.h"
#include "platform/Text.h"

#include <sys/stat.h>
#include <unistd.h>



const std::string LanguageFolder = "English";

namespace {

// A function-local static: it stays empty, and ProgramFolder uses the executable's folder, until
// SetProgramFolder sets it.
std::string& ProgramFolderOverride()
{
    static std::string folder;
    return folder;
}

std::string ProgramFolder()
{
    if (!ProgramFolderOverride().empty())
        return ProgramFolderOverride();
    return Utils::GetExeDir(false);
}

std::string WithSlash(const std::string& folder)
{
    // Adds the slash only when it is missing, so "/opt/p" and "/opt/p/" both give "/opt/p/".
    return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

bool FileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void langres::SetProgramFolder(const std::string& folder) { ProgramFolderOverride() = folder; }

void GetLanguageIniName(std::string& fileName)
{
    fileName = WithSlash(ProgramFolder()) + "HELP/" + WithSlash(LanguageFolder) + "Pakvin.language.ini";
}

void ReadLanguageIni(const std::string& section, const std::string& key, const std::string& def, std::string& value)
{
    std::string file;
    GetLanguageIniName(file);
    value = Utils::ReadIniString(file, section, key, "");
    // A lone "|" counts as empty and so gives the default; "| a |" gives " a " with its blanks
    // kept.
    if (value == "|")
        value.clear();
    else if (value.size() >= 2 && value.front() == '|' && value.back() == '|')
        value = value.substr(1, value.size() - 2);
    if (value.empty())
        value = def;
}

void GetLangString(const std::string& key, const std::string& def, std::string& text)
{
    std::string file;
    GetLanguageIniName(file);
    if (FileExists(file))
        ReadLanguageIni("STRINGS", key, def, text);
    else
        text = def;
}

void GetLangStringParam(const std::string& key, const std::string& def, const std::string& param, std::string& text)
{
    GetLangString(key, def, text);
    static const std::string kPlaceholder = "<?>";
    size_t pos = 0;
    while ((pos = text.find(kPlaceholder, pos)) != std::string::npos) {
        text.replace(pos, kPlaceholder.size(), param);
        // Moves past the inserted parameter, so a parameter that itself holds "<?>" is not
        // replaced again.
        pos += param.size();
    }
}
