#pragma once
// The stub's text, number and date routines: choosing, comparing and searching texts,
// replacing and quoting, widths, size texts, conversions and the text scrambler. Texts are
// byte strings; positions count from 1 (0 = not found); trimming removes bytes <= 0x20;
// case is folded for ASCII letters only. Nothing here raises errors to the caller.
#include "platform/DateTime.h"

#include <cstdint>
#include <string>

namespace Utils {

// ---- choosing, comparing, limiting ----
std::string IfThenStr(bool condition, const std::string& ifTrue, const std::string& ifFalse);
int IfThenInt(bool condition, int ifTrue, int ifFalse);
int64_t IfThenInt64(bool condition, int64_t ifTrue, int64_t ifFalse);
int64_t MinInt64(int64_t a, int64_t b);
int64_t MaxInt64(int64_t a, int64_t b);
// Raised to the minimum, then lowered to the maximum (the maximum wins when min > max).
int64_t EnsureRangeInt64(int64_t value, int64_t minimum, int64_t maximum);
std::string BoolToText(bool value);  // "TRUE" / "FALSE"
char BoolToChar(bool value);         // '1' / '0'
bool SameTextTrim(const std::string& a, const std::string& b);

// ---- searching (1-based positions, 0 = none) ----
int64_t PosNoCase(const std::string& part, const std::string& text);
int64_t PosFrom(const std::string& part, const std::string& text, int64_t start, bool ignoreCase);
int64_t PosFromNoCase(const std::string& part, const std::string& text, int64_t start);
int64_t RPos(const std::string& part, const std::string& text);
int64_t RevPosNoCase(const std::string& part, const std::string& text);
bool StartsWithText(const std::string& part, const std::string& text, bool ignoreCase);
bool EndsWithText(const std::string& part, const std::string& text, bool ignoreCase);
std::string TextBefore(const std::string& text, const std::string& separator, const std::string& def, bool trim);
std::string TextAfter(const std::string& text, const std::string& separator, const std::string& def, bool trim);

// ---- replacing and filtering ----
// Replaces occurrences `first`..`last` (numbered from 1); see the rules beside the code.
std::string ReplaceTextCore(const std::string& text, const std::string& oldText, const std::string& newText,
                            bool ignoreCase, int64_t first, int64_t last);
std::string ReplaceText(const std::string& text, const std::string& oldText, const std::string& newText,
                        bool trim = false, int64_t first = 0, int64_t last = 0);
std::string ReplaceTextNoCase(const std::string& text, const std::string& oldText, const std::string& newText,
                              bool trim = false, int64_t first = 0, int64_t last = 0);
// Bounds of the text routines: no result grows past kTextLimit bytes, and ReplaceAllText stops
// after kReplacePassLimit replacements (a replacement may recreate its own pattern).
constexpr size_t kTextLimit = size_t(64) << 20;
constexpr size_t kReplacePassLimit = size_t(1) << 22;
// Replaces until no occurrence is left, or up to the bounds above; nothing when the old text
// occurs in the new one.
std::string ReplaceAllText(const std::string& text, const std::string& oldText, const std::string& newText,
                           bool trim = false);
std::string ReplaceChar(const std::string& text, char oldChar, char newChar);
std::string ExpandEscapes(const std::string& text);
// Keeps the bytes in (keep minus remove); an empty keep set stands for every byte.
std::string FilterChars(const std::string& text, const std::string& keep, const std::string& remove);

// ---- quoting, trimming, widths ----
std::string UnquoteText(const std::string& text, char quote, bool force, bool onceOnly);
std::string TrimUnquote(const std::string& text, bool force);
std::string QuoteText(const std::string& text);
std::string EncloseText(const std::string& text, char quote, bool unquoteFirst);
std::string TrimTrailingZeros(const std::string& text);
std::string ReverseText(const std::string& text);
// A width past kTextLimit leaves the text unpadded.
std::string PadText(const std::string& text, int width, char pad);
std::string ZeroPadText(const std::string& text, int width);
std::string IntToStrZero(int64_t value, int width);

// ---- numbers and sizes ----
std::string InsertThousandSeparators(const std::string& number);
std::string DivCeil(int64_t value, int64_t divisor);           // "0" for a divisor of 0
std::string DivToDecimalText(int64_t value, int64_t divisor);  // one decimal, halves away from zero
std::string SizeToText(bool thousands, int decimals, int64_t value, int64_t divisor);
std::string BytesToKBText(bool thousands, int decimals, int64_t bytes);
std::string BytesToMBText(bool thousands, int decimals, int64_t bytes);
double StrToFloatLocale(const std::string& text, double def);
std::string FloatToTextTrim(int decimals, bool trim, double value);
// Optional sign and decimal digits only, no blanks; false when it does not fit 64 bits.
bool TryStrToInt64(const std::string& text, int64_t& value);
int64_t StrToInt64Def(const std::string& text, int64_t def);
int64_t StrToInt64Base(const std::string& text, int base, int64_t def);
int64_t HexToInt64(const std::string& text, int64_t def);
std::string TextToHex(const std::string& text, bool blanks, bool prefix);
std::string HexToText(const std::string& hex);
int64_t RandomRangeInt64(int64_t lowest, int64_t highest);
std::string RandomRangeText(int64_t lowest, int64_t highest);
int PointsToPixels(int points);

// ---- dates (-1 = now) ----
std::string FormatDateDMY(platform::TDateTime date);
std::string FormatDateTimeText(const std::string& separator, platform::TDateTime date);
std::string FormatTimeStamp(bool fourDigitYear, platform::TDateTime date);

// The system's date and time separators; read from the locale once, replaceable by tests.
struct DateTimeSeparators {
    char date = '/';
    char time = ':';
};
DateTimeSeparators GetDateTimeSeparators();
void SetDateTimeSeparators(const DateTimeSeparators& separators);

// ---- scrambler ----
// A scrambled text is kScrambleMarker, one key byte, then the bytes XORed with a stream
// derived from the key. Obfuscation only: it proves nothing about where a text came from.
constexpr const char* kScrambleMarker = "~DvScramble~";  // 12 bytes
constexpr int kScrambleKeyLow = 0x21, kScrambleKeyHigh = 0x7E;
std::string ScrambleText(const std::string& text, bool scramble, bool hexForm);

}  // namespace Utils
