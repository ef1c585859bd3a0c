/*
 * Maps language ids to names through LanguageTable, and POSIX locale names to ids through a fixed
 * code table. The user's id is taken once from the locale variables during static initialization,
 * and GetUserLanguageName turns it into a name with LangIdToName.
 */
#include "SLangId.h"

#include "platform/Text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Rows are scanned in order and the first match wins, so an id carried by two rows, such as 26 for
// CROATIAN and SERBIAN, names the earlier one.
const char* const LanguageTable =
    "|AFRIKAANS    = 54|ALBANIAN     = 28|ARABIC       = 01|BASQUE       = 45|BELARUSIAN   = 35"
    "|BULGARIAN    = 02|CATALAN      = 03|CHINESE      = 04|CROATIAN     = 26|CZECH        = 05"
    "|DANISH       = 06|DUTCH        = 19|ENGLISH      = 09|ESTONIAN     = 37|FAEROESE     = 56"
    "|FARSI        = 41|FINNISH      = 11|FRENCH       = 12|GERMAN       = 07|GREEK        = 08"
    "|HEBREW       = 13|HUNGARIAN    = 14|ICELANDIC    = 15|INDONESIAN   = 33|ITALIAN      = 16"
    "|JAPANESE     = 17|KOREAN       = 18|LATVIAN      = 38|LITHUANIAN   = 39|NORWEGIAN    = 20"
    "|POLISH       = 21|PORTUGUESE   = 22|ROMANIAN     = 24|RUSSIAN      = 25|SERBIAN      = 26"
    "|SLOVAK       = 27|SLOVENIAN    = 36|SPANISH      = 10|SWEDISH      = 29|THAI         = 30"
    "|TURKISH      = 31|UKRAINIAN    = 34|VIETNAMESE   = 42"
    "|CHINESE(SIMPLIFIED)  = 2052|CHINESE(TRADITIONAL) = 1028|DUTCH(FLEMISH)       = 2067"
    "|DUTCH(STANDARD)      = 1043|PORTUGUESE(PORTUGAL) = 2070|PORTUGUESE(BRAZIL)   = 1046"
    "|SERBIAN(LATIN)       = 2074|SERBIAN(CYRILIC)     = 3098|";

void LangIdToName(int languageId, std::string& name)
{
    name.clear();
    char key[16];
    // At least two digits: 9 becomes "09" to equal the row text, while 2052 keeps its four.
    std::snprintf(key, sizeof key, "%02d", languageId);
    // A row matches only by its whole id: a key found inside a longer id (43 in 1043)
    // would name a foreign language.
    const std::string table = LanguageTable;
    // Index 1 skips the leading delimiter; the trailing one leaves pos at the end and stops the
    // loop.
    size_t pos = 1;
    while (pos < table.size()) {
        size_t end = table.find('|', pos);
        if (end == std::string::npos)
            end = table.size();
        const std::string row = table.substr(pos, end - pos);
        const size_t eq = row.find('=');
        if (eq != std::string::npos && eq > 0 && platform::text::Trim(row.substr(eq + 1)) == key) {
            name = platform::text::Trim(row.substr(0, eq));
            return;
        }
        pos = end + 1;
    }
}

int LanguageIdOfLocale(const std::string& locale)
{
    if (locale.empty() || locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0)
        return 9;
    // The language is the text before the first "_", "." or "@": "pt_BR" gives "pt" and so 22,
    // never the four-digit 1046; "sr@latin" gives 26.
    const std::string code = platform::text::LowerCase(locale.substr(0, locale.find_first_of("_.@")));
    static const struct {
        const char* code;
        int id;
    } kCodes[] = {
        {"af", 54}, {"sq", 28}, {"ar", 1},  {"eu", 45}, {"be", 35}, {"bg", 2},  {"ca", 3},  {"zh", 4},
        {"hr", 26}, {"cs", 5},  {"da", 6},  {"nl", 19}, {"en", 9},  {"et", 37}, {"fo", 56}, {"fa", 41},
        {"fi", 11}, {"fr", 12}, {"de", 7},  {"el", 8},  {"he", 13}, {"hu", 14}, {"is", 15}, {"id", 33},
        {"it", 16}, {"ja", 17}, {"ko", 18}, {"lv", 38}, {"lt", 39}, {"nb", 20}, {"nn", 20}, {"no", 20},
        {"pl", 21}, {"pt", 22}, {"ro", 24}, {"ru", 25}, {"sr", 26}, {"sk", 27}, {"sl", 36}, {"es", 10},
        {"sv", 29}, {"th", 30}, {"tr", 31}, {"uk", 34}, {"vi", 42},
    };
    for (const auto& c : kCodes)
        if (code == c.code)
            return c.id;
    return 0;
}

namespace {
// The message locale as the environment gives it: LC_ALL, else LC_MESSAGES, else LANG.
std::string MessageLocale()
{
    // A variable set to the empty text is skipped like an unset one.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (value && *value)
            return value;
    }
    return {};
}
// Taken once, like the thread locale at program start.
const int g_userLanguageId = LanguageIdOfLocale(MessageLocale());
}  // namespace

// The mask keeps the low ten bits; ids from LanguageIdOfLocale are at most 56, so it leaves them
// unchanged, while 2052 would become 4.
void GetUserLanguageName(std::string& name) { LangIdToName(g_userLanguageId & 0x3FF, name); }
