#pragma once
// User texts from the language file in the program's help folder, with English defaults
// in the calling code; a "<?>" in a text takes a parameter.
#include <string>

// The folder of the language file under HELP; nothing changes it.
extern const std::string LanguageFolder;

// <program folder>/HELP/English/Pakvin.language.ini
void GetLanguageIniName(std::string& fileName);
// One value of the language file; a value wrapped in "|" keeps its blanks, and an empty
// value gives the default.
void ReadLanguageIni(const std::string& section, const std::string& key, const std::string& def,
                     std::string& value);
// The text of a key of section "STRINGS", or the default when there is no language file.
void GetLangString(const std::string& key, const std::string& def, std::string& text);
// As GetLangString, then every "<?>" becomes the parameter.
void GetLangStringParam(const std::string& key, const std::string& def, const std::string& param, std::string& text);

namespace langres {
// Test seam: the folder the language file is looked up under (empty = the program's).
void SetProgramFolder(const std::string& folder);
}  // namespace langres
