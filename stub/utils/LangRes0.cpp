#include "LangRes0.h"

#include "UtilsPaths.h"
#include "platform/Text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

using platform::text::SameText;
using platform::text::Trim;

const std::string LanguageFolder = "English";

namespace {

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
    return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

// One value of a profile file: section and key without case and blanks around them,
// first match wins, the value trimmed with one pair of surrounding quotes removed.
std::string ReadProfileValue(const std::string& file, const std::string& section, const std::string& key)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    std::string line;
    bool inSection = false, seenSection = false;
    while (std::getline(in, line)) {
        const std::string t = Trim(line);
        if (!t.empty() && t.front() == '[') {
            const size_t close = t.find(']');
            const bool match = close != std::string::npos && SameText(Trim(t.substr(1, close - 1)), Trim(section));
            inSection = match && !seenSection;
            seenSection = seenSection || match;
            continue;
        }
        if (!inSection)
            continue;
        const size_t eq = t.find('=');
        if (eq == std::string::npos || !SameText(Trim(t.substr(0, eq)), Trim(key)))
            continue;
        std::string value = Trim(t.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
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
    value = ReadProfileValue(file, section, key);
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
        pos += param.size();
    }
}
