/*
 * Provides byte-string helpers that change case only for ASCII letters and treat every byte at or
 * below 0x20 as blank. CompareText orders strings by their upper-cased bytes. SameText,
 * StartsWithText and EndsWithText build on it for case-insensitive tests, while StartsWith and
 * EndsWith compare bytes exactly. Bytes from 0x80 upward are never changed and never trimmed.
 */
#include "Text.h"

namespace platform::text {

std::string UpperCase(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = AsciiUpper(c);
    return out;
}

std::string LowerCase(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = AsciiLower(c);
    return out;
}

// The cast makes bytes from 0x80 upward count as high values rather than negative chars, so they
// are never trimmed.
static bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string_view TrimView(std::string_view s)
{
    while (!s.empty() && IsBlankOrControl(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlankOrControl(s.back()))
        s.remove_suffix(1);
    return s;
}

// Trim copies the view that TrimView narrows, so both give the same bytes.
std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

std::string TrimLeft(std::string_view s)
{
    while (!s.empty() && IsBlankOrControl(s.front()))
        s.remove_prefix(1);
    return std::string(s);
}

std::string TrimRight(std::string_view s)
{
    while (!s.empty() && IsBlankOrControl(s.back()))
        s.remove_suffix(1);
    return std::string(s);
}

int CompareText(std::string_view a, std::string_view b)
{
    // Only the common length is compared byte by byte; a string that is a prefix of the other
    // sorts first.
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        // Unsigned comparison puts bytes from 0x80 upward after all ASCII. For example, "abc"
        // against "ABD" compares 'C' (67) with 'D' (68) and gives -1.
        const unsigned char x = static_cast<unsigned char>(AsciiUpper(a[i]));
        const unsigned char y = static_cast<unsigned char>(AsciiUpper(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b)
{
    // Checking the sizes first settles unequal lengths without scanning any bytes.
    return a.size() == b.size() && CompareText(a, b) == 0;
}

// substr clamps to the size of s, so a prefix longer than s can never compare equal.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool EndsWith(std::string_view s, std::string_view suffix)
{
    // The size check must come first, because substr with a start past the end would throw.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool StartsWithText(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

bool EndsWithText(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace platform::text
