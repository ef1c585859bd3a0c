/*
 * Reads and writes the registry text format. ParseRegText strips or decodes a byte order mark,
 * checks the header, joins continued lines and hands each key and value line to a Parser, which
 * turns it into a RegOp or records its line as bad in the RegParse being filled. The Parser
 * remembers the last good created key, so value lines inherit its root and path, and a bad or
 * deleting key line makes the values under it bad. AppendValueLine writes one value back in the
 * same grammar, using the escaping and hex-list helpers.
 */
#include "RegText.h"

#include "Bytes.h"
#include "StrictNumbers.h"
#include "Text.h"

#include <cstdio>

namespace platform::registry {

using platform::text::SameText;
using platform::text::StartsWithText;
using platform::text::TrimView;

namespace {

struct RootNames {
    HKEY root;
    const char* longName;
    const char* shortName;
};
// Each hive handle with its long and short name; both lookups scan this table in order.
constexpr RootNames kRoots[] = {
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", "HKCR"},
    {HKEY_CURRENT_USER, "HKEY_CURRENT_USER", "HKCU"},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "HKLM"},
    {HKEY_USERS, "HKEY_USERS", "HKU"},
    {HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG", "HKCC"},
    {HKEY_DYN_DATA, "HKEY_DYN_DATA", "HKDD"},
};

// 1 to maxDigits hex digits, nothing else.
bool ParseHexNumber(std::string_view s, std::size_t maxDigits, std::uint32_t& value)
{
    s = TrimView(s);
    // Checked after trimming, so surrounding blanks do not count against maxDigits.
    if (s.size() > maxDigits)
        return false;
    const auto parsed = ParseStrictHex(s);
    if (!parsed)
        return false;
    value = *parsed;
    return true;
}

// Bytes of exactly two hex digits each, separated by commas. A half byte or a comma with
// no byte after it means the list was cut short.
bool ParseHexBytes(std::string_view s, std::string& out)
{
    out.clear();
    s = TrimView(s);
    if (s.empty())
        return true;
    std::size_t pos = 0;
    // Each pass reads the token up to the next comma; after the last one pos becomes size + 1 and
    // the loop ends. A trailing comma leaves an empty token that fails the two-digit test.
    // Example: "0a, FF" gives bytes 0x0A and 0xFF.
    while (pos <= s.size()) {
        std::size_t comma = s.find(',', pos);
        if (comma == std::string_view::npos)
            comma = s.size();
        const std::string_view token = TrimView(s.substr(pos, comma - pos));
        std::uint32_t byte = 0;
        if (token.size() != 2 || !ParseHexNumber(token, 2, byte))
            return false;
        // A byte is refused once kMaxValueSize bytes are held, capping the list at 1 MiB.
        if (out.size() >= kMaxValueSize)
            return false;
        out.push_back(static_cast<char>(byte));
        pos = comma + 1;
    }
    return true;
}

void AppendUtf8(std::string& out, std::uint32_t cp)
{
    // Standard UTF-8 layout by code point range: U+20AC becomes E2 82 AC.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Reads a quoted text starting at s[pos] == '"'; pos ends after the closing quote.
bool ParseQuoted(std::string_view s, std::size_t& pos, std::string& out)
{
    out.clear();
    ++pos;
    while (pos < s.size()) {
        const char c = s[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\' && pos + 1 < s.size()) {
            const char next = s[pos + 1];
            if (next == '\\' || next == '"') {
                out.push_back(next);
            } else {
                out.push_back('\\');
                out.push_back(next);
            }
            pos += 2;
            continue;
        }
        out.push_back(c);
        ++pos;
    }
    return false;  // no closing quote
}

bool HasControlByte(std::string_view s)
{
    // Tab and NUL count; bytes of 0x80 and above, as in UTF-8, do not.
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20)
            return true;
    return false;
}

// Turns single key and value lines into RegOps in the RegParse it was given, which must outlive
// it; the last good create-key line sets the root and path every following value line inherits.
class Parser {
public:
    explicit Parser(RegParse& result) : m_result(result) {}

    void KeyLine(std::string_view line, int lineNo)
    {
        // Cleared first so any rejection, and a delete-key line, leaves no current key and the
        // value lines below it are bad.
        m_keyValid = false;
        if (line.size() < 2 || line.back() != ']') {
            Bad(lineNo);
            return;
        }
        std::string_view inner = line.substr(1, line.size() - 2);
        RegOp op;
        op.kind = RegOp::CreateKey;
        op.line = lineNo;
        if (!inner.empty() && inner.front() == '-') {
            op.kind = RegOp::DeleteKey;
            inner.remove_prefix(1);
        }
        // The hive name is the part before the first backslash; with none, the path is empty, so
        // [HKCU] names the hive's top key.
        const std::size_t slash = inner.find('\\');
        op.root = RootFromName(inner.substr(0, slash));
        const std::string_view path = slash == std::string_view::npos ? std::string_view() : inner.substr(slash + 1);
        std::vector<std::string_view> names;
        if (op.root == 0 || !SplitKeyPath(path, names)) {
            Bad(lineNo);
            return;
        }
        // Rebuilt from the split names, so [HKCU\Software\] stores the path Software.
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i)
                op.path += '\\';
            op.path += names[i];
        }
        m_root = op.root;
        m_path = op.path;
        m_keyValid = op.kind == RegOp::CreateKey;
        m_result.ops.push_back(std::move(op));
    }

    void ValueLine(std::string_view line, int lineNo)
    {
        if (!m_keyValid) {
            Bad(lineNo);
            return;
        }
        RegOp op;
        op.root = m_root;
        op.path = m_path;
        op.line = lineNo;
        std::size_t pos = 0;
        // Callers pass only non-empty lines starting with '"' or '@', so line[0] exists; '@'
        // leaves the name empty.
        if (line[0] == '@') {
            pos = 1;
        } else if (!ParseQuoted(line, pos, op.name) || op.name.size() > kMaxValueNameLength ||
                   HasControlByte(op.name)) {
            Bad(lineNo);
            return;
        }
        std::string_view rest = TrimView(line.substr(pos));
        if (rest.empty() || rest.front() != '=') {
            Bad(lineNo);
            return;
        }
        rest = TrimView(rest.substr(1));
        if (!ParseData(rest, op)) {
            Bad(lineNo);
            return;
        }
        m_result.ops.push_back(std::move(op));
    }

    void Bad(int lineNo) { m_result.badLines.push_back(lineNo); }

private:
    bool ParseData(std::string_view data, RegOp& op)
    {
        op.kind = RegOp::SetValue;
        // A deleted value keeps type REG_NONE and empty data.
        if (data == "-") {
            op.kind = RegOp::DeleteValue;
            return true;
        }
        if (!data.empty() && data.front() == '"') {
            std::size_t pos = 0;
            // The closing quote must end the data, and the text must stay below kMaxValueSize so
            // the appended NUL still fits.
            if (!ParseQuoted(data, pos, op.data) || pos != data.size() || op.data.size() >= kMaxValueSize)
                return false;
            op.data.push_back('\0');
            op.type = REG_SZ;
            return true;
        }
        if (StartsWithText(data, "dword:")) {
            // Always eight digits: fewer means the line was cut short.
            std::uint32_t v = 0;
            if (TrimView(data.substr(6)).size() != 8 || !ParseHexNumber(data.substr(6), 8, v))
                return false;
            op.type = REG_DWORD;
            op.data.clear();
            // Little-endian: dword:12345678 stores 78 56 34 12.
            for (int i = 0; i < 4; ++i)
                op.data.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
            return true;
        }
        if (!StartsWithText(data, "hex"))
            return false;
        data.remove_prefix(3);
        op.type = REG_BINARY;
        // hex(N) replaces the REG_BINARY default with N: hex(7) gives type 7.
        if (!data.empty() && data.front() == '(') {
            const std::size_t close = data.find(')');
            if (close == std::string_view::npos || !ParseHexNumber(data.substr(1, close - 1), 8, op.type))
                return false;
            data.remove_prefix(close + 1);
        }
        if (data.empty() || data.front() != ':')
            return false;
        if (!ParseHexBytes(data.substr(1), op.data))
            return false;
        if (m_result.unicode && (op.type == REG_SZ || op.type == REG_EXPAND_SZ || op.type == REG_MULTI_SZ)) {
            // hex(2):41,00 in a Version 5.00 text is stored as the single byte 'A'.
            if (op.data.size() % 2 != 0)
                return false;
            std::vector<std::size_t> unpaired;
            op.data = Utf16LeToUtf8(op.data, &unpaired);
            if (!unpaired.empty())
                return false;
        }
        // Checked again because a UTF-16 unit of two bytes can become up to three UTF-8 bytes.
        return op.data.size() <= kMaxValueSize;
    }

    RegParse& m_result;
    bool m_keyValid = false;
    HKEY m_root = 0;
    std::string m_path;
};

std::string_view NextLine(std::string_view text, std::size_t& pos)
{
    // At the end of text pos becomes size + 1, which stops the callers' loops; "a\nb" gives "a"
    // then "b", while "a\n" gives "a" and one last empty line.
    const std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() + 1 : end + 1;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

void AppendHex(std::string& out, unsigned byte, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    out.push_back(digits[(byte >> 4) & 0xF]);
    out.push_back(digits[byte & 0xF]);
}

void AppendByteList(std::string& out, std::string_view data, bool upper, std::string_view eol)
{
    std::size_t onLine = 0;
    // The last byte gets no comma and no break, so 22 bytes fit one line and 23 make two, the
    // second holding one byte.
    std::size_t lineLimit = 22;
    for (std::size_t i = 0; i < data.size(); ++i) {
        AppendHex(out, static_cast<unsigned char>(data[i]), upper);
        if (i + 1 == data.size())
            break;
        out.push_back(',');
        if (++onLine == lineLimit) {
            out += "\\";
            out += eol;
            out += "  ";
            onLine = 0;
            lineLimit = 25;
        }
    }
}

// Text that a quoted REG_SZ holds without loss: one terminating NUL, no other control byte.
bool PlainText(std::string_view data)
{
    // Empty data lacks the NUL, so an empty REG_SZ is written losslessly as hex(1): with no bytes.
    if (data.empty() || data.back() != '\0')
        return false;
    return !HasControlByte(data.substr(0, data.size() - 1));
}

}  // namespace

std::string_view RootName(HKEY root)
{
    for (const auto& r : kRoots)
        if (r.root == root)
            return r.longName;
    return {};
}

HKEY RootFromName(std::string_view name)
{
    for (const auto& r : kRoots)
        if (SameText(name, r.longName) || SameText(name, r.shortName))
            return r.root;
    return 0;
}

bool SplitKeyPath(std::string_view path, std::vector<std::string_view>& names)
{
    names.clear();
    // Only one backslash goes at each end; a path starting with two still begins with an empty
    // name and is rejected.
    if (!path.empty() && path.front() == '\\')
        path.remove_prefix(1);
    if (!path.empty() && path.back() == '\\')
        path.remove_suffix(1);
    if (path.empty())
        return true;
    std::size_t pos = 0;
    while (true) {
        const std::size_t slash = path.find('\\', pos);
        const std::string_view name = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        // The depth test runs before the push, so the 513th name fails. The views point into path,
        // which must outlive names.
        if (name.empty() || name.size() > kMaxKeyNameLength || HasControlByte(name) || names.size() >= kMaxDepth)
            return false;
        names.push_back(name);
        if (slash == std::string_view::npos)
            return true;
        pos = slash + 1;
    }
}

std::string Utf16LeToUtf8(std::string_view bytes, std::vector<std::size_t>* unpaired)
{
    std::string out;
    out.reserve(bytes.size() / 2);
    const std::size_t units = bytes.size() / 2;
    auto unit = [&](std::size_t i) {
        return std::uint32_t(platform::bytes::GetLE16(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 2 * i));
    };
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t cp = unit(i);
        // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // The offset recorded is where the U+FFFD bytes start in out.
            cp = 0xFFFD;
            if (unpaired)
                unpaired->push_back(out.size());
        }
        AppendUtf8(out, cp);
    }
    return out;
}

RegParse ParseRegText(std::string_view text)
{
    RegParse result;
    std::string decoded;
    // Where the UTF-16 text held an unpaired surrogate: a line with one is a bad line, as
    // its names or text would not be what the file said.
    std::vector<std::size_t> unpaired;
    // The decoded copy lives in decoded so text can view it; surrogate offsets are then positions
    // in text.
    if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE) {
        decoded = Utf16LeToUtf8(text.substr(2), &unpaired);
        text = decoded;
    } else if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }

    std::size_t pos = 0;
    int lineNo = 0;
    // The first non-blank line decides; anything but the two headers leaves headerOk false. Line
    // numbers count blank lines too.
    while (pos <= text.size()) {
        const std::string_view line = TrimView(NextLine(text, pos));
        ++lineNo;
        if (line.empty())
            continue;
        if (line == "REGEDIT4") {
            result.headerOk = true;
        } else if (line == "Windows Registry Editor Version 5.00") {
            result.headerOk = true;
            result.unicode = true;
        }
        break;
    }
    if (!result.headerOk)
        return result;

    Parser parser(result);
    std::string joined;
    std::size_t nextUnpaired = 0;
    // True when an unpaired surrogate lies before end (skipping those before start).
    const auto holdsUnpaired = [&](std::size_t start, std::size_t end) {
        while (nextUnpaired < unpaired.size() && unpaired[nextUnpaired] < start)
            ++nextUnpaired;
        return nextUnpaired < unpaired.size() && unpaired[nextUnpaired] < end;
    };
    while (pos <= text.size()) {
        const std::size_t lineStart = pos;
        std::string_view line = TrimView(NextLine(text, pos));
        const int startLine = ++lineNo;
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            if (holdsUnpaired(lineStart, pos)) {
                parser.KeyLine("[", startLine);  // a bad key line: its values are bad too
                continue;
            }
            parser.KeyLine(line, startLine);
            continue;
        }
        if (line.front() != '"' && line.front() != '@') {
            parser.Bad(startLine);
            continue;
        }
        // A value line ending in '\' goes on with the next line (long byte lists).
        if (line.back() == '\\') {
            joined.assign(line.substr(0, line.size() - 1));
            bool tooLong = false;
            // Each further line is trimmed, losing a continuation line's two leading blanks;
            // lineNo keeps counting while the op keeps startLine.
            while (pos <= text.size()) {
                const std::string_view next = TrimView(NextLine(text, pos));
                ++lineNo;
                if (!next.empty() && next.back() == '\\') {
                    joined.append(next.substr(0, next.size() - 1));
                } else {
                    joined.append(next);
                    break;
                }
                // Past four times kMaxValueSize the line is bad, and lines not yet joined are read
                // on their own.
                if (joined.size() > 4 * kMaxValueSize) {
                    tooLong = true;
                    break;
                }
            }
            if (tooLong) {
                parser.Bad(startLine);
                continue;
            }
            line = joined;
        }
        if (holdsUnpaired(lineStart, pos)) {
            parser.Bad(startLine);
            continue;
        }
        parser.ValueLine(line, startLine);
    }
    return result;
}

std::string EscapeRegText(std::string_view s)
{
    std::string out;
    out.reserve(s.size() + 2);
    for (char c : s) {
        // Inverse of ParseQuoted's two escapes: a"b\c becomes a\"b\\c.
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

void AppendValueLine(std::string& out, std::string_view name, std::uint32_t type, std::string_view data,
                     RegStyle style, std::string_view eol)
{
    if (name.empty()) {
        out += '@';
    } else {
        out += '"';
        out += EscapeRegText(name);
        out += '"';
    }
    out += '=';
    const bool upper = style == RegStyle::Export;
    if (style == RegStyle::Export) {
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            // Cut at the first NUL, or whole without one; REG_EXPAND_SZ is written in the same
            // quoted form.
            const std::size_t nul = data.find('\0');
            out += '"';
            out += EscapeRegText(data.substr(0, nul));
            out += '"';
        } else if (type == REG_DWORD) {
            std::uint32_t v = 0;
            // Up to four bytes little-endian, missing ones zero: bytes 01 02 give dword:00000201.
            for (std::size_t i = 0; i < 4 && i < data.size(); ++i)
                v |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
            char buf[16];
            std::snprintf(buf, sizeof buf, "dword:%08X", v);
            out += buf;
        } else if (type == REG_BINARY) {
            out += "hex:";
            AppendByteList(out, data, upper, eol);
        } else {
            out += "\"\"";
        }
    } else if (type == REG_SZ && PlainText(data)) {
        out += '"';
        out += EscapeRegText(data.substr(0, data.size() - 1));
        out += '"';
    } else if (type == REG_DWORD && data.size() == 4) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", v);
        out += buf;
    } else if (type == REG_BINARY) {
        out += "hex:";
        AppendByteList(out, data, upper, eol);
    } else {
        char buf[24];
        std::snprintf(buf, sizeof buf, "hex(%x):", type);
        out += buf;
        AppendByteList(out, data, upper, eol);
    }
    out += eol;
}

}  // namespace platform::registry
