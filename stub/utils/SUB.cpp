/*
 * Readers cut the text at a NUL and walk it delimiter by delimiter; writers split the list with
 * Items, change the vector and rejoin it. Rejoining goes through NUL joiners and ChooseDelimiter
 * whenever an item may hold the current delimiter, so a written list can come back with a
 * different first byte. Delete, Reverse, RemoveDuplicates and TrimEmptyItems keep the original
 * one.
 */
#include "SUB.h"

#include "KDebug.h"
#include "UtilsText.h"

#include "platform/Text.h"

#include <algorithm>

using platform::text::Trim;
using platform::text::UpperCase;

namespace {
// A NUL ends the list for counting and reading.
std::string Cut(const std::string& list)
{
    const size_t nul = list.find('\0');
    return nul == std::string::npos ? list : list.substr(0, nul);
}

// A leading NUL plus one after every item gives the closed form ChooseDelimiter expects: {"a", ""}
// becomes NUL a NUL NUL.
std::string JoinWithNul(const std::vector<std::string>& items)
{
    std::string out(1, '\0');
    for (const std::string& item : items)
        out += item + '\0';
    return out;
}
}  // namespace

int SUB::Count(const std::string& list)
{
    const std::string l = Cut(list);
    // A list counts only when closed, its last byte equal to its first: "|a|b|" holds 2, "||"
    // holds one empty item, "|a|b" holds none.
    if (l.size() < 2 || l.back() != l.front())
        return 0;
    return int(std::count(l.begin() + 1, l.end(), l.front()));
}

std::vector<std::string> SUB::Items(const std::string& list)
{
    std::vector<std::string> items;
    const std::string l = Cut(list);
    const int count = Count(l);
    size_t start = 1;
    for (int i = 0; i < count; ++i) {
        const size_t end = l.find(l.front(), start);
        items.push_back(l.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

std::string SUB::Item(const std::string& list, int index, const std::string& def)
{
    const std::string l = Cut(list);
    if (l.empty())
        return def;
    // -1 is resolved through Count, so on an unclosed list it becomes -1 again and gives the
    // default.
    if (index == -1)
        index = Count(l) - 1;
    if (index < 0)
        return def;
    size_t start = 1;
    for (int i = 0;; ++i) {
        const size_t end = l.find(l.front(), start);
        if (end == std::string::npos)
            return def;  // text after the last delimiter is no item
        // An empty item gives the default too: Item("|a||c|", 1, "x") is "x".
        if (i == index)
            return end == start ? def : l.substr(start, end - start);
        start = end + 1;
    }
}

int64_t SUB::ItemInt64(const std::string& list, int index, int64_t def)
{
    return Utils::StrToInt64Def(Item(list, index, ""), def);
}

int SUB::IndexOf(const std::string& list, const std::string& item, bool prefix, int def)
{
    // Both sides are upper-cased, and the sought pattern starts with the delimiter, so a match
    // always begins at an item boundary.
    const std::string l = UpperCase(Trim(Cut(list)));
    if (l.empty() || item.empty())
        return def;
    const char d = l.front();
    const std::string upper = UpperCase(item);
    const std::string tail = prefix ? std::string() : std::string(1, d);
    size_t at = l.find(d + upper + tail);
    if (at == std::string::npos)
        at = l.find(d + Trim(upper) + tail);
    if (at == std::string::npos)
        return def;
    // The index is the number of delimiters from position 1 through the match: in "|AB|CD|" the
    // pattern "|CD|" sits at 3, one delimiter lies in 1..3, so the index is 1.
    return int(std::count(l.begin() + 1, l.begin() + ptrdiff_t(at) + 1, d));
}

bool SUB::Contains(const std::string& list, const std::string& item, bool ignoreCase, bool trim)
{
    std::string l = Cut(list), i = item;
    if (trim) {
        l = Trim(l);
        i = Trim(i);
    }
    if (l.empty() || i.empty())
        return false;
    // trim trims the whole list and the item, not each item, so a blank inside the list still
    // blocks a match.
    const std::string pattern = l.front() + i + l.front();
    if (ignoreCase)
        return UpperCase(l).find(UpperCase(pattern)) != std::string::npos;
    return l.find(pattern) != std::string::npos;
}

std::string SUB::ValueOf(const std::string& list, const std::string& key, const std::string& def,
                         const std::string& ifEmpty)
{
    std::string l = Cut(list);
    if (l.size() < 3 || l.back() != l.front())
        return def;
    const char d = l.front();
    const bool endsWithEquals = key.size() > 1 && key.back() == '=';
    const std::string k = d + key + (endsWithEquals ? "" : "=");
    // When the list holds a blank, both the search and the value use the list as rewritten by
    // ReplaceText and ReplaceAllText, not the text given.
    if (l.find(' ') != std::string::npos) {
        l = Utils::ReplaceText(l, std::string(1, d) + ' ', std::string(1, d));
        l = Utils::ReplaceAllText(l, " =", "=");
    }
    const size_t at = UpperCase(l).find(UpperCase(k));
    if (at == std::string::npos)
        return def;
    const size_t start = at + k.size();
    // The value ends at the next delimiter: ValueOf("|a=1|B=|", "b", "d", "e") finds "|B=", takes
    // the empty text and returns "e".
    const size_t end = l.find(d, start);
    const std::string value = l.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return value.empty() ? ifEmpty : value;
}

void SUB::SplitNamesValues(const std::string& list, std::string& names, std::string& values)
{
    std::vector<std::string> n, v;
    for (const std::string& item : Items(list)) {
        // Split at the first "=": "|a=1|b|" gives names "|a||" and values "|1||"; an item without
        // "=" gives empty text on both sides.
        const size_t eq = item.find('=');
        n.push_back(eq == std::string::npos ? std::string() : item.substr(0, eq));
        v.push_back(eq == std::string::npos ? std::string() : item.substr(eq + 1));
    }
    names = n.empty() ? std::string() : ChooseDelimiter(JoinWithNul(n));
    values = v.empty() ? std::string() : ChooseDelimiter(JoinWithNul(v));
}

std::string SUB::Names(const std::string& list)
{
    std::string names, values;
    SplitNamesValues(list, names, values);
    return names;
}

std::string SUB::Values(const std::string& list)
{
    std::string names, values;
    SplitNamesValues(list, names, values);
    return values;
}

std::string SUB::JoinNamesValues(const std::string& names, const std::string& values, bool dropTrailingEmpty)
{
    const auto n = Items(dropTrailingEmpty ? TrimEmptyItems(names, true, false) : names);
    const auto v = Items(dropTrailingEmpty ? TrimEmptyItems(values, true, false) : values);
    // Pairs by position, padding the shorter side with empty text: names "|a|b|" and values "|1|"
    // give "|a=1|b=|".
    const size_t count = std::max(n.size(), v.size());
    if (count == 0)
        return {};
    std::vector<std::string> items;
    for (size_t i = 0; i < count; ++i)
        items.push_back((i < n.size() ? n[i] : std::string()) + "=" + (i < v.size() ? v[i] : std::string()));
    return ChooseDelimiter(JoinWithNul(items));
}

std::string SUB::ChooseDelimiter(const std::string& list)
{
    if (list.empty())
        return list;
    std::string s = list;
    // A list with no NUL is taken as delimited by its first byte, which is turned into NUL so that
    // byte is free again.
    if (s.find('\0') == std::string::npos)
        s = Utils::ReplaceChar(s, s.front(), '\0');
    bool used[256] = {};
    for (char c : s)
        used[static_cast<unsigned char>(c)] = true;
    static const unsigned char kCandidates[] = {'|', '*', '~', '^', '!', '@', '#', '$', '&', 255};
    int chosen = -1;
    for (unsigned char c : kCandidates)
        if (!used[c]) {
            chosen = c;
            break;
        }
    // Byte 0 is always in use as the joiner and 255 is already a candidate, so this scans 1 to
    // 254.
    for (int c = 1; chosen < 0 && c < 255; ++c)
        if (!used[c])
            chosen = c;
    if (chosen < 0) {
        KDebug::DebugWriteLn("SUB.ChooseDelimiter: no free delimiter, list dropped");
        return {};
    }
    s = Utils::ReplaceChar(s, '\0', char(chosen));
    return s.size() == 1 ? std::string() : s;
}

std::string SUB::ChangeDelimiter(const std::string& list, char delimiter)
{
    return list.empty() ? list : Utils::ReplaceChar(list, list.front(), delimiter);
}

std::string SUB::FromArray(const std::vector<std::string>& items, bool removeDuplicates)
{
    if (items.empty())
        return {};
    const std::string list = ChooseDelimiter(JoinWithNul(items));
    return removeDuplicates ? RemoveDuplicates(list) : list;
}

std::string SUB::AddArray(const std::string& list, const std::vector<std::string>& items, bool removeDuplicates)
{
    if (list.empty())
        return FromArray(items, removeDuplicates);
    const char d = list.front();
    std::string joined;
    bool holdsDelimiter = false;
    for (const std::string& item : items) {
        joined += item + '\0';
        holdsDelimiter |= item.find(d) != std::string::npos;
    }
    std::string result;
    // Items free of the delimiter are appended to the closed list, its last byte serving as their
    // separator: "|a|" plus {"b"} gives "|a|b|"; otherwise the whole list is re-delimited.
    if (!holdsDelimiter)
        result = list + Utils::ReplaceChar(joined, '\0', d);
    else
        result = ChooseDelimiter(Utils::ReplaceChar(list, d, '\0') + joined);
    return removeDuplicates ? RemoveDuplicates(result) : result;
}

std::string SUB::SetItem(const std::string& list, int index, const std::string& value)
{
    // An empty list starts as "|", so SetItem("", 1, "x") gives "||x|".
    const std::string l = list.empty() ? std::string("|") : list;
    const char d = l.front();
    auto items = Items(l);
    if (index >= 0) {
        if (size_t(index) >= items.size()) {
            // Growing the list is bounded: past kMaxItems items, or past kMaxText bytes of
            // list text, the list stays as it is rather than exhausting memory.
            const size_t added = size_t(index) + 1 - items.size();
            if (size_t(index) >= kMaxItems || l.size() + added + value.size() > kMaxText) {
                KDebug::DebugWriteLn("SUB.SetItem: index " + std::to_string(index) + " is beyond the list bound, list unchanged");
                return list;
            }
            items.resize(size_t(index) + 1);
        }
        items[size_t(index)] = value;
    }
    const std::string joined = JoinWithNul(items);
    // The delimiter is kept unless the new value holds it; then ChooseDelimiter picks another for
    // the whole list.
    if (value.find(d) == std::string::npos)
        return Utils::ReplaceChar(joined, '\0', d);
    return ChooseDelimiter(joined);
}

std::string SUB::Delete(const std::string& list, int index)
{
    if (list.empty() || index >= Count(list))
        return list;
    const auto items = Items(list);
    std::string out(1, list.front());
    for (size_t i = 0; i < items.size(); ++i)
        if (int(i) != index)
            out += items[i] + list.front();
    return out;
}

std::string SUB::Reverse(const std::string& list)
{
    if (list.empty())
        return list;
    auto items = Items(list);
    std::string out(1, list.front());
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        out += *it + list.front();
    return out;
}

std::string SUB::RemoveDuplicates(const std::string& list)
{
    if (list.empty())
        return list;
    std::string kept;
    for (const std::string& item : Items(list)) {
        // Empty items are dropped, and duplicates are found ignoring case and outer blanks,
        // keeping the first: "|a|A|b||" gives "|a|b|".
        if (item.empty() || Contains(kept, item, true, true))
            continue;
        kept = AddArray(kept, {item}, false);
    }
    // AddArray may pick a new delimiter; the original goes back, and no item can hold it since the
    // items came from splitting on it.
    return kept.empty() ? kept : ChangeDelimiter(kept, list.front());
}

std::string SUB::TrimEmptyItems(const std::string& list, bool atEnd, bool atStart)
{
    std::string l = list;
    while (atEnd && Count(l) > 0 && Items(l).back().empty())
        l = Delete(l, Count(l) - 1);
    while (atStart && Count(l) > 0 && Items(l).front().empty())
        l = Delete(l, 0);
    // A list emptied of items is one delimiter and becomes empty text: "|||" trimmed at the end
    // gives "".
    return l.size() == 1 ? std::string() : l;
}
