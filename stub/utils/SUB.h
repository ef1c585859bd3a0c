#pragma once
// Delimited lists: a text whose first byte is the delimiter d and whose items stand between
// consecutive d's, as in |a|b|c|. A NUL byte ends a list for counting and reading. All
// operations are static and never fail: at every edge they give a default, an empty text or
// the list unchanged.
#include <cstdint>
#include <string>
#include <vector>

class SUB {
public:
    SUB() = delete;

    static int Count(const std::string& list);
    // Index -1 is the last item; an empty or missing item gives the default.
    static std::string Item(const std::string& list, int index, const std::string& def);
    static int64_t ItemInt64(const std::string& list, int index, int64_t def);
    // 0-based index of the first item equal to `item` (or beginning with it when `prefix`),
    // ignoring ASCII case; the default when none matches.
    static int IndexOf(const std::string& list, const std::string& item, bool prefix, int def);
    static bool Contains(const std::string& list, const std::string& item, bool ignoreCase, bool trim);
    // Value of the first item "key=value" (case ignored, blanks before "=" ignored).
    static std::string ValueOf(const std::string& list, const std::string& key, const std::string& def,
                               const std::string& ifEmpty);
    static std::string Names(const std::string& list);
    static std::string Values(const std::string& list);
    static void SplitNamesValues(const std::string& list, std::string& names, std::string& values);
    static std::string JoinNamesValues(const std::string& names, const std::string& values, bool dropTrailingEmpty);

    static std::string Delete(const std::string& list, int index);
    // Growing a list stops at these bounds: SetItem beyond them leaves the list unchanged.
    static constexpr size_t kMaxItems = size_t(1) << 20;
    static constexpr size_t kMaxText = size_t(64) << 20;
    static std::string SetItem(const std::string& list, int index, const std::string& value);
    static std::string FromArray(const std::vector<std::string>& items, bool removeDuplicates);
    static std::string AddArray(const std::string& list, const std::vector<std::string>& items,
                                bool removeDuplicates);
    static std::string Reverse(const std::string& list);
    static std::string RemoveDuplicates(const std::string& list);
    static std::string TrimEmptyItems(const std::string& list, bool atEnd, bool atStart);
    // Puts the first free candidate ("|", "*", "~", "^", "!", "@", "#", "$", "&", 255) in place
    // of the NUL joiners. When all ten occur in the items, the first byte 0x01..0xFE that
    // occurs nowhere is used; when no byte at all is free the result is empty.
    static std::string ChooseDelimiter(const std::string& list);
    static std::string ChangeDelimiter(const std::string& list, char delimiter);

    // The items of a closed list (Count of them), as they stand.
    static std::vector<std::string> Items(const std::string& list);
};
