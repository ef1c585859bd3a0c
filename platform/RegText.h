#pragma once
// The text form of registry keys and values: the REGEDIT4 / "Windows Registry Editor
// Version 5.00" reader shared by hive loading and .reg import, and the value-line writer
// shared by hive saving (lossless) and the user-facing export. Plain C++, no I/O.
//
// Text grammar read by ParseRegText:
//   header      "REGEDIT4" or "Windows Registry Editor Version 5.00" (first non-blank line;
//               a UTF-16LE text with BOM is decoded to UTF-8 first, a UTF-8 BOM is skipped)
//   comment     a line whose first non-blank byte is ';'
//   key         [ROOT\path]  creates the key and its parents; [-ROOT\path] deletes the tree.
//               ROOT is a long hive name (HKEY_CURRENT_USER...) or a short one (HKCU...).
//   value       "name"=DATA or @=DATA (the default value), DATA being one of
//                 "text"        REG_SZ; \\ and \" are escapes, any other \c stays as it is
//                 dword:XXXXXXXX REG_DWORD, exactly 8 hex digits
//                 hex:bb,bb     REG_BINARY, two hex digits a byte, no comma after the last
//                 hex(N):bb,bb  type N (hex digits); in a Version 5.00 text the data of
//                               types 1, 2 and 7 is UTF-16LE and is stored as UTF-8
//                 -             deletes the value
//               hex digits in either case, blanks around commas allowed; a value line ending
//               in '\' continues on the next line.
//   Limits: a value holds at most 1 MiB, a path at most 512 keys of at most 255 bytes.
// A line that does not fit the grammar is skipped and counted; values under a key line that
// was bad or deleted count as bad lines too. So is a line of a UTF-16 text that held an
// unpaired surrogate.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

using HKEY = std::uint32_t;
inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr HKEY HKEY_USERS = 0x80000003u;
inline constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005u;
inline constexpr HKEY HKEY_DYN_DATA = 0x80000006u;

inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_DWORD_BIG_ENDIAN = 5;
inline constexpr std::uint32_t REG_LINK = 6;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;
inline constexpr std::uint32_t REG_QWORD = 11;

inline constexpr std::size_t kMaxValueSize = 1024 * 1024;
inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxValueNameLength = 16383;
inline constexpr std::size_t kMaxDepth = 512;

// "HKEY_CURRENT_USER" and so on for the six hives; empty for any other handle.
std::string_view RootName(HKEY root);
// Long or short hive name, any letter case; 0 when unknown.
HKEY RootFromName(std::string_view name);

// Splits a key path into its key names: one leading and one trailing '\' are ignored, ""
// is the hive's top key. False when a name is empty, longer than 255 bytes or holds a
// control byte, or the path is deeper than 512 keys.
bool SplitKeyPath(std::string_view path, std::vector<std::string_view>& names);

struct RegOp {
    enum Kind { CreateKey, DeleteKey, SetValue, DeleteValue };
    Kind kind = CreateKey;
    HKEY root = 0;
    std::string path;  // below the hive, without leading or trailing '\'
    std::string name;  // value name ("" = default value)
    std::uint32_t type = REG_NONE;
    std::string data;
    int line = 0;  // 1-based line of the text where the operation starts
};

struct RegParse {
    bool headerOk = false;  // false: not a registry text at all, no operations
    bool unicode = false;   // the text was a "Version 5.00" one
    std::vector<RegOp> ops;
    std::vector<int> badLines;  // 1-based numbers of the skipped lines
};

RegParse ParseRegText(std::string_view text);

// How values are written: Lossless for hive files (every type kept, lower-case hex);
// Export for the user-facing REGEDIT4 export (SZ/EXPAND_SZ as text, DWORD, BINARY, every
// other type as "", upper-case hex).
enum class RegStyle { Lossless, Export };

// Backslashes doubled and double quotes escaped as \".
std::string EscapeRegText(std::string_view s);

// Appends one value line (with its continuation lines for long byte lists) to out, every
// line ended by eol. A byte list breaks after its 22nd byte and then after every 25 bytes;
// continuation lines begin with two blanks.
void AppendValueLine(std::string& out, std::string_view name, std::uint32_t type, std::string_view data,
                     RegStyle style, std::string_view eol);

// UTF-16LE code units to UTF-8 (unpaired surrogates become U+FFFD, their offsets in the
// result are added to unpaired when given; an odd last byte is dropped).
std::string Utf16LeToUtf8(std::string_view bytes, std::vector<std::size_t>* unpaired = nullptr);

}  // namespace platform::registry
