#pragma once
// 8-bit text helpers: bytes in std::string, ASCII-only case folding, trim of bytes <= 0x20.
#include <string>
#include <string_view>

namespace platform::text {

constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);

// Removes bytes at or below 0x20 at both ends (left, right or both).
std::string_view TrimView(std::string_view s);
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// ASCII case-insensitive equality and ordering (<0, 0, >0).
bool SameText(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);

bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);
bool StartsWithText(std::string_view s, std::string_view prefix);  // case-insensitive
bool EndsWithText(std::string_view s, std::string_view suffix);    // case-insensitive

}  // namespace platform::text
