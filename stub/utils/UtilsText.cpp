#include "UtilsText.h"

#include "SUB.h"

#include "platform/NumberFormat.h"
#include "platform/StrictNumbers.h"
#include "platform/Text.h"

#include <QGuiApplication>
#include <QLocale>
#include <QScreen>

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <random>

namespace Utils {

using platform::text::Trim;
using platform::text::UpperCase;

// ---- choosing, comparing, limiting ----

std::string IfThenStr(bool c, const std::string& t, const std::string& f) { return c ? t : f; }
int IfThenInt(bool c, int t, int f) { return c ? t : f; }
int64_t IfThenInt64(bool c, int64_t t, int64_t f) { return c ? t : f; }
int64_t MinInt64(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t MaxInt64(int64_t a, int64_t b) { return a > b ? a : b; }

int64_t EnsureRangeInt64(int64_t value, int64_t minimum, int64_t maximum)
{
    if (value < minimum)
        value = minimum;
    if (value > maximum)
        value = maximum;
    return value;
}

std::string BoolToText(bool value) { return value ? "TRUE" : "FALSE"; }
char BoolToChar(bool value) { return value ? '1' : '0'; }

bool SameTextTrim(const std::string& a, const std::string& b) { return UpperCase(Trim(a)) == UpperCase(Trim(b)); }

// ---- searching ----

static int64_t ToPos(size_t index) { return index == std::string::npos ? 0 : int64_t(index) + 1; }

int64_t PosNoCase(const std::string& part, const std::string& text)
{
    if (part.empty())
        return 0;
    return ToPos(UpperCase(text).find(UpperCase(part)));
}

int64_t PosFrom(const std::string& part, const std::string& text, int64_t start, bool ignoreCase)
{
    if (part.empty())
        return 0;
    const std::string p = ignoreCase ? UpperCase(part) : part;
    const std::string t = ignoreCase ? UpperCase(text) : text;
    if (start <= 1)
        return ToPos(t.find(p));
    if (start > int64_t(t.size()))
        return 0;
    return ToPos(t.find(p, size_t(start - 1)));
}

int64_t PosFromNoCase(const std::string& part, const std::string& text, int64_t start)
{
    return PosFrom(part, text, start, true);
}

int64_t RPos(const std::string& part, const std::string& text)
{
    if (part.empty())
        return 0;
    return ToPos(text.rfind(part));
}

int64_t RevPosNoCase(const std::string& part, const std::string& text)
{
    return PosNoCase(ReverseText(part), ReverseText(text));
}

bool StartsWithText(const std::string& part, const std::string& text, bool ignoreCase)
{
    if (part.empty() || part.size() > text.size())
        return false;
    const std::string head = text.substr(0, part.size());
    return ignoreCase ? platform::text::SameText(head, part) : head == part;
}

bool EndsWithText(const std::string& part, const std::string& text, bool ignoreCase)
{
    if (part.empty())
        return true;
    if (part.size() > text.size())
        return false;
    const std::string tail = text.substr(text.size() - part.size());
    return ignoreCase ? platform::text::SameText(tail, part) : tail == part;
}

std::string TextBefore(const std::string& text, const std::string& separator, const std::string& def, bool trim)
{
    const size_t at = separator.empty() ? std::string::npos : text.find(separator);
    const std::string result = at == std::string::npos ? def : text.substr(0, at);
    return trim ? Trim(result) : result;
}

std::string TextAfter(const std::string& text, const std::string& separator, const std::string& def, bool trim)
{
    const size_t at = separator.empty() ? std::string::npos : text.find(separator);
    const std::string result = at == std::string::npos ? def : text.substr(at + separator.size());
    return trim ? Trim(result) : result;
}

// ---- replacing ----

// Occurrences are numbered from the left, the search restarting at the beginning of a
// working copy each time. A replaced occurrence becomes filler bytes in the working copy
// (as many as the new text is long), a skipped one (before `first`) becomes filler of the
// old text's length, so nothing is found twice and positions stay aligned with the result.
std::string ReplaceTextCore(const std::string& text, const std::string& oldText, const std::string& newText,
                            bool ignoreCase, int64_t first, int64_t last)
{
    std::string result = text;
    std::string work = ignoreCase ? UpperCase(text) : text;
    const std::string old = ignoreCase ? UpperCase(oldText) : oldText;
    if (old.empty() || work.find(old) == std::string::npos)
        return result;
    char filler = 0;
    while (old.find(filler) != std::string::npos)
        ++filler;
    // A first occurrence of 1 or less with no last one means every occurrence.
    const int64_t bound = last > 0 ? last : (first > 1 ? first : std::numeric_limits<int64_t>::max());
    for (int64_t number = 1; number <= bound; ++number) {
        const size_t at = work.find(old);
        if (at == std::string::npos)
            break;
        if (number >= first) {
            result.replace(at, old.size(), newText);
            work.replace(at, old.size(), std::string(newText.size(), filler));
        } else {
            work.replace(at, old.size(), std::string(old.size(), filler));
        }
    }
    return result;
}

std::string ReplaceText(const std::string& text, const std::string& oldText, const std::string& newText, bool trim,
                        int64_t first, int64_t last)
{
    const std::string r = ReplaceTextCore(text, oldText, newText, false, first, last);
    return trim ? Trim(r) : r;
}

std::string ReplaceTextNoCase(const std::string& text, const std::string& oldText, const std::string& newText,
                              bool trim, int64_t first, int64_t last)
{
    const std::string r = ReplaceTextCore(text, oldText, newText, true, first, last);
    return trim ? Trim(r) : r;
}

std::string ReplaceAllText(const std::string& text, const std::string& oldText, const std::string& newText, bool trim)
{
    if (oldText.empty() || text.find(oldText) == std::string::npos || newText.find(oldText) != std::string::npos)
        return trim ? Trim(text) : text;
    // The text is rewritten front to back: `out` holds the finished part, which holds no match,
    // and rest[at..] the part still to read, with each replacement put in front of it. A
    // replacement can form a new match only where it meets the last n-1 bytes of `out`, so that
    // seam is searched before the rest; this finds the first match of the whole text each time,
    // as restarting the search at the beginning would. Both the size and the number of
    // replacements are bounded, so that a pair whose replacement recreates its own pattern
    // stops quickly at the bound instead of growing or cycling without end.
    const size_t n = oldText.size();
    std::string out;
    std::string rest = text;
    size_t at = 0;
    for (size_t passes = 0; passes < kReplacePassLimit && out.size() + rest.size() - at <= kTextLimit; ++passes) {
        // A match that begins k bytes before the end of `out` (the largest k is the first).
        size_t k = std::min(out.size(), n - 1);
        for (; k > 0; --k)
            if (rest.size() - at >= n - k && out.compare(out.size() - k, k, oldText, 0, k) == 0 &&
                rest.compare(at, n - k, oldText, k, n - k) == 0)
                break;
        if (k > 0) {
            out.resize(out.size() - k);
            at += n - k;
        } else {
            const size_t found = rest.find(oldText, at);
            if (found == std::string::npos)
                break;
            out.append(rest, at, found - at);
            at = found + n;
        }
        if (newText.size() <= at) {
            at -= newText.size();
            rest.replace(at, newText.size(), newText);
        } else {
            // Room in front for as many bytes again as are left, so that repeated growth at
            // the front costs amortised constant time.
            const size_t room = std::max(rest.size() - at, newText.size());
            std::string grown(room, '\0');
            grown.replace(room - newText.size(), newText.size(), newText);
            grown.append(rest, at, std::string::npos);
            rest = std::move(grown);
            at = room - newText.size();
        }
    }
    out.append(rest, at, std::string::npos);
    return trim ? Trim(out) : out;
}

std::string ReplaceChar(const std::string& text, char oldChar, char newChar)
{
    std::string out = text;
    if (oldChar != newChar)
        for (char& c : out)
            if (c == oldChar)
                c = newChar;
    return out;
}

std::string ExpandEscapes(const std::string& text)
{
    std::string s = ReplaceText(text, "\\\\n", "\r\n");
    s = ReplaceText(s, "\\\\t", "\t");
    s = ReplaceTextNoCase(s, "<P>", "\r\n");
    return ReplaceTextNoCase(s, "<T>", "\t");
}

std::string FilterChars(const std::string& text, const std::string& keep, const std::string& remove)
{
    bool allowed[256];
    for (int i = 0; i < 256; ++i)
        allowed[i] = keep.empty();
    for (char c : keep)
        allowed[static_cast<unsigned char>(c)] = true;
    for (char c : remove)
        allowed[static_cast<unsigned char>(c)] = false;
    std::string out;
    for (char c : text)
        if (allowed[static_cast<unsigned char>(c)])
            out.push_back(c);
    return out;
}

// ---- quoting, trimming, widths ----

std::string UnquoteText(const std::string& text, char quote, bool force, bool onceOnly)
{
    if (text.size() == 1 && text[0] == quote)
        return {};
    if (text.size() < 2 || !(force || (text.front() == quote && text.back() == quote)))
        return text;
    size_t begin = 0, end = text.size();
    while (begin < end && text[begin] == quote) {
        ++begin;
        if (onceOnly)
            break;
    }
    while (end > begin && text[end - 1] == quote) {
        --end;
        if (onceOnly)
            break;
    }
    return text.substr(begin, end - begin);
}

std::string TrimUnquote(const std::string& text, bool force) { return UnquoteText(Trim(text), '"', force, false); }

std::string QuoteText(const std::string& text) { return "\"" + TrimUnquote(text, true) + "\""; }

std::string EncloseText(const std::string& text, char quote, bool unquoteFirst)
{
    const std::string inner = unquoteFirst ? UnquoteText(text, quote, true, false) : text;
    return quote + inner + quote;
}

std::string TrimTrailingZeros(const std::string& text)
{
    if (text.find('.') == std::string::npos)
        return text;
    std::string s = UnquoteText(text, '0', true, false);
    if (!s.empty() && s[0] != '.')
        s = UnquoteText(s, '.', true, false);
    return s;
}

std::string ReverseText(const std::string& text) { return std::string(text.rbegin(), text.rend()); }

std::string PadText(const std::string& text, int width, char pad)
{
    std::string s = text;
    if (width == -1 || width == -2)
        return s;
    int64_t w = width;  // 64 bits: the absolute value of INT_MIN does not fit an int
    if (w < -2) {
        w = -w;
        if (int64_t(s.size()) > w)
            s = s.substr(0, size_t(w - 1)) + ".";
    }
    // Padding stops at the size bound of the text routines: a wider width leaves the text as it is.
    if (int64_t(s.size()) < w && uint64_t(w) <= kTextLimit)
        s.insert(0, size_t(w) - s.size(), pad);
    return s;
}

std::string ZeroPadText(const std::string& text, int width) { return PadText(text, width < 0 ? 0 : width, '0'); }

std::string IntToStrZero(int64_t value, int width) { return ZeroPadText(std::to_string(value), width); }

// ---- numbers and sizes ----

std::string InsertThousandSeparators(const std::string& number)
{
    std::string s = number;
    const size_t dot = s.find('.');
    const int64_t p = (dot == std::string::npos || dot == 0) ? int64_t(s.size()) : int64_t(dot);
    for (int64_t at = p - 2; at > 1; at -= 3)
        s.insert(size_t(at - 1), 1, ',');
    return s;
}

std::string DivCeil(int64_t value, int64_t divisor)
{
    if (value == 0 || divisor == 0)
        return "0";
    if (divisor == -1)
        return value == std::numeric_limits<int64_t>::min() ? "9223372036854775808" : std::to_string(-value);
    int64_t q = value / divisor;
    if (value % divisor != 0 && ((value < 0) == (divisor < 0)))
        ++q;
    return std::to_string(q);
}

std::string DivToDecimalText(int64_t value, int64_t divisor)
{
    if (value == 0 || divisor == 0)
        return "0.0";
    // Exact integer arithmetic: the quotient in tenths, rounded half away from zero, is
    // (20|v| + |d|) / (2|d|); 128 bits hold it for every 64-bit pair.
    const bool negative = (value < 0) != (divisor < 0);
    const auto magnitude = [](int64_t x) { return x < 0 ? -static_cast<__int128>(x) : static_cast<__int128>(x); };
    const __int128 v = magnitude(value), d = magnitude(divisor);
    const __int128 tenths = (20 * v + d) / (2 * d);
    const unsigned __int128 whole = static_cast<unsigned __int128>(tenths / 10);
    std::string digits;
    for (unsigned __int128 w = whole;; w /= 10) {
        digits.insert(digits.begin(), char('0' + int(w % 10)));
        if (w < 10)
            break;
    }
    return (negative ? "-" : "") + digits + "." + char('0' + int(tenths % 10));
}

std::string SizeToText(bool thousands, int decimals, int64_t value, int64_t divisor)
{
    const std::string s = decimals >= 1 ? DivToDecimalText(value, divisor) : DivCeil(value, divisor);
    return thousands ? InsertThousandSeparators(s) : s;
}

std::string BytesToKBText(bool thousands, int decimals, int64_t bytes)
{
    return SizeToText(thousands, decimals, bytes, 1024);
}

std::string BytesToMBText(bool thousands, int decimals, int64_t bytes)
{
    return SizeToText(thousands, decimals, bytes, 1048576);
}

double StrToFloatLocale(const std::string& text, double def)
{
    std::string s = text;
    if (s.find('.') == std::string::npos)
        s = ReplaceChar(s, ',', '.');
    s = FilterChars(s, "", ",");
    const auto value = platform::ParseStrictFloat(s, '.');
    return value ? *value : def;
}

std::string FloatToTextTrim(int decimals, bool trim, double value)
{
    if (!std::isfinite(value))
        return "0";
    decimals = int(EnsureRangeInt64(decimals, 0, 18));
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    std::string s = ReplaceChar(buf, '.', platform::NumberFormat::DecimalSeparator());
    if (trim)
        s = TrimTrailingZeros(s);
    return s == "." ? "0" : s;
}

bool TryStrToInt64(const std::string& text, int64_t& value)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == text.size())
        return false;
    uint64_t magnitude = 0;
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        const uint64_t digit = uint64_t(c - '0');
        if (magnitude > (limit - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    value = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    return true;
}

int64_t StrToInt64Def(const std::string& text, int64_t def)
{
    int64_t value = 0;
    return TryStrToInt64(text, value) ? value : def;
}

// Digits are the positions in "0123456789ABCDEF" whatever the base; the sum is taken in
// unsigned 64-bit arithmetic, so an over-long text wraps instead of overflowing.
int64_t StrToInt64Base(const std::string& text, int base, int64_t def)
{
    static const std::string kDigits = "0123456789ABCDEF";
    const std::string s = UpperCase(Trim(text));
    uint64_t sum = 0, weight = 1;
    for (size_t i = s.size(); i-- > 0;) {
        const size_t digit = kDigits.find(s[i]);
        if (digit == std::string::npos)
            return def;
        sum += uint64_t(digit) * weight;
        weight *= uint64_t(int64_t(base));
    }
    return int64_t(sum);
}

int64_t HexToInt64(const std::string& text, int64_t def)
{
    std::string s = text;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s.erase(0, 2);
    return StrToInt64Base(s, 16, def);
}

std::string TextToHex(const std::string& text, bool blanks, bool prefix)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (prefix)
            out += "0x";
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
        if (blanks) {
            out.push_back(' ');
            if ((i + 1) % 8 == 0)
                out.push_back(' ');
        }
    }
    return out;
}

// Pairs at 1, 3, 5... while the position is below the length, at least one: a lone digit
// is a byte of its own, an empty or non-hexadecimal pair gives 255.
std::string HexToText(const std::string& hex)
{
    std::string out;
    size_t pos = 0;  // 0-based start of the pair
    do {
        const std::string pair = pos < hex.size() ? hex.substr(pos, 2) : std::string();
        int value = pair.empty() ? -1 : 0;
        for (char c : pair) {
            const int d = platform::HexDigitValue(c);
            if (d < 0) {
                value = -1;
                break;
            }
            value = value * 16 + d;
        }
        out.push_back(char(value < 0 ? 255 : value));
        pos += 2;
    } while (pos + 1 < hex.size());
    return out;
}

namespace {
std::mutex& RandomLock()
{
    static std::mutex m;
    return m;
}
std::mt19937_64& Generator()
{
    // Seeded once from the system's entropy: reseeding from the clock on every call would
    // give equal values within one clock tick and predictable names.
    static std::mt19937_64 gen{std::random_device{}()};
    return gen;
}
}  // namespace

int64_t RandomRangeInt64(int64_t lowest, int64_t highest)
{
    const auto count = static_cast<int32_t>(static_cast<uint32_t>(uint64_t(highest) - uint64_t(lowest) + 1));
    if (count <= 0)
        return lowest;
    std::lock_guard guard(RandomLock());
    std::uniform_int_distribution<int64_t> dist(0, count - 1);
    return int64_t(uint64_t(lowest) + uint64_t(dist(Generator())));
}

std::string RandomRangeText(int64_t lowest, int64_t highest) { return std::to_string(RandomRangeInt64(lowest, highest)); }

int PointsToPixels(int points)
{
    static const int dpi = [] {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            if (QScreen* screen = QGuiApplication::primaryScreen())
                return int(std::lround(screen->logicalDotsPerInchY()));
        return 96;
    }();
    // MulDiv: the product is rounded half away from zero.
    const int64_t product = int64_t(points) * dpi;
    const int64_t q = (product >= 0 ? product + 36 : product - 36) / 72;
    return int(q);
}

// ---- dates ----

namespace {
std::mutex& SeparatorLock()
{
    static std::mutex m;
    return m;
}
std::optional<DateTimeSeparators>& Separators()
{
    static std::optional<DateTimeSeparators> s;
    return s;
}
// The first byte of a format that is no letter, e.g. "/" of "dd/MM/yyyy".
char FirstSeparator(const QString& format, char fallback)
{
    for (QChar c : format)
        if (!c.isLetter() && c.unicode() > 0x20 && c.unicode() < 0x80)
            return char(c.unicode());
    return fallback;
}
platform::DateTimeParts PartsOf(platform::TDateTime date)
{
    return platform::DecodeDateTime(date == -1 ? platform::Now() : date);
}
std::string Two(int v) { return IntToStrZero(v, 2); }
}  // namespace

DateTimeSeparators GetDateTimeSeparators()
{
    std::lock_guard guard(SeparatorLock());
    if (!Separators()) {
        const QLocale locale = QLocale::system();
        Separators() = DateTimeSeparators{FirstSeparator(locale.dateFormat(QLocale::ShortFormat), '/'),
                                          FirstSeparator(locale.timeFormat(QLocale::ShortFormat), ':')};
    }
    return *Separators();
}

void SetDateTimeSeparators(const DateTimeSeparators& separators)
{
    std::lock_guard guard(SeparatorLock());
    Separators() = separators;
}

std::string FormatDateDMY(platform::TDateTime date)
{
    const auto p = PartsOf(date);
    return Two(p.day) + "-" + SUB::Item("||JAN|FEB|MAR|APR|MAY|JUN|JUL|AUG|SEP|OCT|NOV|DEC|", p.month, "") + "-"
        + IntToStrZero(p.year, 4);
}

std::string FormatDateTimeText(const std::string& separator, platform::TDateTime date)
{
    if (date == -1)
        date = platform::Now();
    const auto p = PartsOf(date);
    const char t = GetDateTimeSeparators().time;
    return FormatDateDMY(date) + separator + Two(p.hour) + t + Two(p.minute) + t + Two(p.second);
}

std::string FormatTimeStamp(bool fourDigitYear, platform::TDateTime date)
{
    const auto p = PartsOf(date);
    const auto sep = GetDateTimeSeparators();
    const std::string year = fourDigitYear ? IntToStrZero(p.year, 4) : Two(p.year % 100);
    return Two(p.day) + sep.date + Two(p.month) + sep.date + year + " " + Two(p.hour) + sep.time + Two(p.minute)
        + sep.time + Two(p.second);
}

// ---- scrambler ----

std::string ScrambleText(const std::string& text, bool scramble, bool hexForm)
{
    if (text.empty())
        return text;
    const std::string marker = kScrambleMarker;
    std::string t = (!scramble && hexForm) ? HexToText(text) : text;
    const bool scrambled = t.compare(0, marker.size(), marker) == 0;
    if (scramble == scrambled)
        return text;
    int k = 0;
    if (!scramble) {
        // A bare marker carries no key and nothing scrambled.
        if (t.size() <= marker.size())
            return {};
        k = static_cast<unsigned char>(t[marker.size()]);
        t.erase(0, marker.size() + 1);
    } else {
        k = int(RandomRangeInt64(kScrambleKeyLow, kScrambleKeyHigh));
    }
    const int key = k;
    for (size_t i = 0; i < t.size(); ++i) {
        const int64_t position = int64_t(i) + 1;
        t[i] = char(static_cast<unsigned char>(t[i]) ^ static_cast<uint8_t>((position + k) & 0xFF));
        k = -k;
    }
    if (!scramble)
        return t;
    const std::string result = marker + char(key) + t;
    return hexForm ? TextToHex(result, false, false) : result;
}

}  // namespace Utils
