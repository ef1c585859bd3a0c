#pragma once
// Language names of language identifiers, and the user's language: the package reader
// picks its language section by these names.
#include <string>

// Rows "NAME = id": 43 primary language ids in two digits, then 8 full ids in four.
extern const char* const LanguageTable;

// The name of a language id ("ENGLISH" for 9, "CHINESE(SIMPLIFIED)" for 2052); empty when
// no row carries exactly that id.
void LangIdToName(int languageId, std::string& name);

// The name of the user's language, from the message locale as it was at program start.
void GetUserLanguageName(std::string& name);

// Primary language id of a POSIX locale name ("de_DE.UTF-8" gives 7; "C", "POSIX" and
// empty give English, 9; an unknown language gives 0).
int LanguageIdOfLocale(const std::string& locale);
