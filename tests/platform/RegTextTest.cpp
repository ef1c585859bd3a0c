#include "platform/RegText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace platform::registry;

// Builds a byte string from ints, each cast to char, so bytes such as 0xFF and embedded NULs can
// be written inline.
std::string Bytes(std::initializer_list<int> list)
{
    std::string out;
    for (int b : list)
        out.push_back(static_cast<char>(b));
    return out;
}

// Widens ASCII to UTF-16LE by adding a zero byte after each character: "%H" becomes 25 00 48 00.
// Bytes above 0x7F would not be converted.
std::string Utf16(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

TEST(RegText, ValueGrammar)
{
    struct Case {
        const char* line;
        bool ok;
        RegOp::Kind kind;
        const char* name;
        std::uint32_t type;
        std::string data;
    };
    const Case cases[] = {
        {R"("A"="text")", true, RegOp::SetValue, "A", REG_SZ, std::string("text\0", 5)},
        {R"(@="x")", true, RegOp::SetValue, "", REG_SZ, std::string("x\0", 2)},
        {R"("q\"n"="a\\b\"c\d")", true, RegOp::SetValue, "q\"n", REG_SZ, std::string("a\\b\"c\\d\0", 8)},
        {R"("A" = "spaced" )", true, RegOp::SetValue, "A", REG_SZ, std::string("spaced\0", 7)},
        {R"("D"=dword:000000ff)", true, RegOp::SetValue, "D", REG_DWORD, Bytes({0xFF, 0, 0, 0})},
        {R"("D"=DWORD:00000001)", true, RegOp::SetValue, "D", REG_DWORD, Bytes({1, 0, 0, 0})},
        {R"("D"=dword:FFFFFFFF)", true, RegOp::SetValue, "D", REG_DWORD, Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
        {R"("B"=hex:01,Ab, ff ,00)", true, RegOp::SetValue, "B", REG_BINARY, Bytes({1, 0xAB, 0xFF, 0})},
        {R"("B"=hex:)", true, RegOp::SetValue, "B", REG_BINARY, ""},
        {R"("E"=hex(2):25,00)", true, RegOp::SetValue, "E", REG_EXPAND_SZ, Bytes({0x25, 0})},
        {R"("Q"=hex(b):01,00,00,00,00,00,00,00)", true, RegOp::SetValue, "Q", REG_QWORD, Bytes({1, 0, 0, 0, 0, 0, 0, 0})},
        {R"("N"=hex(0):)", true, RegOp::SetValue, "N", REG_NONE, ""},
        {R"("X"=-)", true, RegOp::DeleteValue, "X", REG_NONE, ""},
        // Bad lines.
        {R"("D"=dword:123456789)", false, RegOp::SetValue, "", 0, ""},
        {R"("D"=dword:)", false, RegOp::SetValue, "", 0, ""},
        {R"("D"=dword:xyz)", false, RegOp::SetValue, "", 0, ""},
        {R"("B"=hex:100)", false, RegOp::SetValue, "", 0, ""},
        {R"("B"=hex:01,,02)", false, RegOp::SetValue, "", 0, ""},
        // Lines cut short: a dword of other than eight digits, a half byte, a dangling comma.
        {R"("D"=dword:000001)", false, RegOp::SetValue, "", 0, ""},
        {R"("D"=dword:1)", false, RegOp::SetValue, "", 0, ""},
        {R"("B"=hex:01,02,0)", false, RegOp::SetValue, "", 0, ""},
        {R"("B"=hex:1,02)", false, RegOp::SetValue, "", 0, ""},
        {R"("B"=hex:01,02,)", false, RegOp::SetValue, "", 0, ""},
        {R"("B"=hex:,)", false, RegOp::SetValue, "", 0, ""},
        {R"("B"=hex(zz):01)", false, RegOp::SetValue, "", 0, ""},
        {R"("B"=hex(2:01)", false, RegOp::SetValue, "", 0, ""},
        {R"("A"="unterminated)", false, RegOp::SetValue, "", 0, ""},
        {R"("A"="x" trailing)", false, RegOp::SetValue, "", 0, ""},
        {R"("A"text)", false, RegOp::SetValue, "", 0, ""},
        {R"("A")", false, RegOp::SetValue, "", 0, ""},
        {R"("A"=)", false, RegOp::SetValue, "", 0, ""},
        {R"("A"=str:1)", false, RegOp::SetValue, "", 0, ""},
        {"nonsense", false, RegOp::SetValue, "", 0, ""},
    };
    for (const auto& c : cases) {
        const RegParse p = ParseRegText(std::string("REGEDIT4\n[HKEY_CURRENT_USER\\K]\n") + c.line + "\n");
        ASSERT_TRUE(p.headerOk);
        if (!c.ok) {
            EXPECT_EQ(p.badLines, std::vector<int>{3}) << c.line;
            EXPECT_EQ(p.ops.size(), 1u) << c.line;
            continue;
        }
        ASSERT_TRUE(p.badLines.empty()) << c.line;
        ASSERT_EQ(p.ops.size(), 2u) << c.line;
        const RegOp& op = p.ops[1];
        EXPECT_EQ(op.kind, c.kind) << c.line;
        EXPECT_EQ(op.name, c.name) << c.line;
        EXPECT_EQ(op.root, HKEY_CURRENT_USER);
        EXPECT_EQ(op.path, "K");
        // Type and data are compared only for SetValue, since a delete carries no value.
        if (c.kind == RegOp::SetValue) {
            EXPECT_EQ(op.type, c.type) << c.line;
            EXPECT_EQ(op.data, c.data) << c.line;
        }
    }
}

// A value holds at most kMaxValueSize bytes; a string's count includes its terminating NUL
// and counts an escape as the one byte it stands for.
TEST(RegText, ValueSizeLimit)
{
    // Text of kMaxValueSize - 1 bytes plus its NUL fills the limit exactly, so one more character
    // makes it bad.
    const std::string justFits(kMaxValueSize - 1, 'v');
    // In C++ "\\\\" is two backslashes, one escape and one value byte. So kMaxValueSize - 2 'v'
    // bytes, plus 1, plus the NUL, total kMaxValueSize.
    const std::string escapedFits = std::string(kMaxValueSize - 2, 'v') + "\\\\";  // 2 text bytes, 1 value byte
    // Exactly kMaxValueSize "00" bytes joined by commas, the largest byte list that loads.
    const std::string hexFits = [] {
        std::string bytes;
        for (std::size_t i = 0; i < kMaxValueSize; ++i)
            bytes += i == 0 ? "00" : ",00";
        return bytes;
    }();
    const struct {
        const char* what;
        std::string line;
        bool loaded;
        std::size_t size;  // of the loaded value
    } cases[] = {
        {"string one byte under the limit", "\"S\"=\"" + justFits + "\"", true, kMaxValueSize},
        {"string of exactly the limit", "\"S\"=\"" + justFits + "v\"", false, 0},
        {"escaped string one byte under the limit", "\"S\"=\"" + escapedFits + "\"", true, kMaxValueSize},
        {"escaped string of exactly the limit", "\"S\"=\"" + escapedFits + "v\"", false, 0},
        {"byte list of exactly the limit", "\"B\"=hex:" + hexFits, true, kMaxValueSize},
        {"byte list one byte over the limit", "\"B\"=hex:" + hexFits + ",00", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RegParse p = ParseRegText("REGEDIT4\n[HKEY_CURRENT_USER\\K]\n" + c.line + "\n");
        if (!c.loaded) {
            EXPECT_EQ(p.badLines, std::vector<int>{3});
            EXPECT_EQ(p.ops.size(), 1u);
            continue;
        }
        EXPECT_TRUE(p.badLines.empty());
        ASSERT_EQ(p.ops.size(), 2u);
        EXPECT_EQ(p.ops[1].data.size(), c.size);
    }
}

TEST(RegText, KeyLinesRootsAndStructure)
{
    const std::string text =
        "\r\n"
        "REGEDIT4\r\n"
        "; a comment [HKEY_CURRENT_USER\\Nope] \\\r\n"
        "[HKCU\\Software\\A\\]\r\n"
        "\"v\"=dword:00000001\r\n"
        "[-HKEY_LOCAL_MACHINE\\Gone]\r\n"
        "\"after-delete\"=dword:00000002\r\n"
        "[HKEY_NOWHERE\\X]\r\n"
        "\"under-bad-key\"=dword:00000003\r\n"
        "[HKEY_CURRENT_USER\\a\\\\b]\r\n"
        "[HKEY_CURRENT_USER\\no-close\r\n"
        "[hkey_current_user]\r\n"
        "@=\"top\"\r\n"
        "\"v\"=hex:01,02,\\\r\n"
        "   03,04,\\\r\n"
        "  05\r\n"
        "\"w\"=dword:00000007\r\n";
    const RegParse p = ParseRegText(text);
    ASSERT_TRUE(p.headerOk);
    EXPECT_FALSE(p.unicode);
    EXPECT_EQ(p.badLines, (std::vector<int>{7, 8, 9, 10, 11}));
    ASSERT_EQ(p.ops.size(), 7u);
    EXPECT_EQ(p.ops[0].kind, RegOp::CreateKey);
    EXPECT_EQ(p.ops[0].path, "Software\\A");
    EXPECT_EQ(p.ops[1].kind, RegOp::SetValue);
    EXPECT_EQ(p.ops[2].kind, RegOp::DeleteKey);
    EXPECT_EQ(p.ops[2].root, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(p.ops[2].path, "Gone");
    EXPECT_EQ(p.ops[3].kind, RegOp::CreateKey);
    EXPECT_EQ(p.ops[3].path, "");
    EXPECT_EQ(p.ops[4].name, "");
    EXPECT_EQ(p.ops[5].data, Bytes({1, 2, 3, 4, 5}));
    EXPECT_EQ(p.ops[5].line, 14);
    EXPECT_EQ(p.ops[6].name, "w");
    EXPECT_EQ(p.ops[6].line, 17);
}

TEST(RegText, HeaderIsRequired)
{
    // A text with no header gives no ops at all. The header must match exactly: "regedit4" and
    // "REGEDIT5" are refused.
    for (const char* text : {"", "\n\n", "[HKEY_CURRENT_USER\\X]\n\"a\"=dword:1\n", "REGEDIT5\n", "regedit4\n"}) {
        const RegParse p = ParseRegText(text);
        EXPECT_FALSE(p.headerOk) << text;
        EXPECT_TRUE(p.ops.empty());
    }
}

TEST(RegText, Version5TextInUtf16)
{
    const std::string text = "Windows Registry Editor Version 5.00\r\n\r\n"
                             "[HKEY_CURRENT_USER\\Software\\T\xC3\xA9st]\r\n"
                             "\"Name\"=\"caf\xC3\xA9\"\r\n"
                             "\"Path\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,00,00\r\n"
                             "\"List\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
                             "\"Odd\"=hex(2):61,00,62\r\n"
                             "\"Bin\"=hex:e9\r\n";
    // Encode the UTF-8 text above as UTF-16LE with a BOM.
    std::string utf16 = "\xFF\xFE";
    // Converts UTF-8 to UTF-16LE only for two-byte sequences led by 0xC3, which is all this text
    // holds; every other byte gets a zero high byte. For é (C3 A9): (0xC3 & 0x1F) << 6 = 0xC0, OR
    // (0xA9 & 0x3F) = 0x29, giving 0xE9.
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0xC3) {
            const unsigned cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F);
            utf16.push_back(static_cast<char>(cp & 0xFF));
            utf16.push_back(static_cast<char>(cp >> 8));
        } else {
            utf16.push_back(static_cast<char>(c));
            utf16.push_back('\0');
        }
    }
    const RegParse p = ParseRegText(utf16);
    ASSERT_TRUE(p.headerOk);
    EXPECT_TRUE(p.unicode);
    EXPECT_EQ(p.badLines, std::vector<int>{7});
    ASSERT_EQ(p.ops.size(), 5u);
    EXPECT_EQ(p.ops[0].path, "Software\\T\xC3\xA9st");
    EXPECT_EQ(p.ops[1].data, std::string("caf\xC3\xA9\0", 6));
    EXPECT_EQ(p.ops[2].type, REG_EXPAND_SZ);
    // The UTF-16 bytes of hex(2) and hex(7) become UTF-8, with the NUL terminators kept: 7 bytes
    // for "%HOME%\0", and "a\0b\0\0" for the list.
    EXPECT_EQ(p.ops[2].data, std::string("%HOME%\0", 7));
    EXPECT_EQ(p.ops[3].type, REG_MULTI_SZ);
    EXPECT_EQ(p.ops[3].data, std::string("a\0b\0\0", 5));
    EXPECT_EQ(p.ops[4].data, Bytes({0xE9}));  // binary data is never converted

    // The same hex(2) line in a REGEDIT4 text keeps its bytes as they are.
    const RegParse ansi = ParseRegText("REGEDIT4\n[HKCU\\X]\n\"Path\"=hex(2):25,00,48,00\n");
    ASSERT_EQ(ansi.ops.size(), 2u);
    EXPECT_EQ(ansi.ops[1].data, Utf16("%H"));
}

// A Version 5.00 text whose UTF-16 holds an unpaired surrogate: the line that holds it is
// a bad line (never a value under a changed name), and so are the values of a key line
// that holds one.
TEST(RegText, UnpairedSurrogatesMakeBadLines)
{
    // Writes a BOM, then each UTF-16 code unit low byte first, so lone surrogates can be built
    // that no UTF-8 source could hold.
    const auto utf16 = [](const std::u16string& text) {
        std::string out = "\xFF\xFE";
        for (char16_t u : text) {
            out.push_back(static_cast<char>(u & 0xFF));
            out.push_back(static_cast<char>(u >> 8));
        }
        return out;
    };
    const std::u16string head = u"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\K]\r\n";
    const struct {
        const char* what;
        std::u16string body;
        std::vector<int> bad;
        std::vector<std::string> names;  // of the values set
    } cases[] = {
        {"lone high surrogate in a name", u"\"a\xD800z\"=\"x\"\r\n\"ok\"=\"y\"\r\n", {3}, {"ok"}},
        {"lone low surrogate in a text", u"\"a\"=\"x\xDC00\"\r\n\"ok\"=\"y\"\r\n", {3}, {"ok"}},
        {"high surrogate at the end of a line", u"\"a\xD83D\"=\"x\"\r\n\"ok\"=\"y\"\r\n", {3}, {"ok"}},
        {"in a key line", u"[HKEY_CURRENT_USER\\\xDC01]\r\n\"a\"=\"x\"\r\n[HKEY_CURRENT_USER\\L]\r\n\"ok\"=\"y\"\r\n",
         {3, 4}, {"ok"}},
        {"in UTF-16 data of a text value", u"\"a\"=hex(1):00,d8,41,00,00,00\r\n\"ok\"=\"y\"\r\n", {3}, {"ok"}},
        {"a pair is whole", u"\"a\xD83D\xDE00\"=\"x\"\r\n", {}, {"a\xF0\x9F\x98\x80"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RegParse p = ParseRegText(utf16(head + c.body));
        ASSERT_TRUE(p.headerOk);
        EXPECT_EQ(p.badLines, c.bad);
        std::vector<std::string> names;
        for (const auto& op : p.ops)
            if (op.kind == RegOp::SetValue)
                names.push_back(op.name);
        EXPECT_EQ(names, c.names);
    }
}

TEST(RegText, Utf16Decoding)
{
    // 0xAC, 0x20 is U+20AC, three UTF-8 bytes. Unlike the parser, this decoder never fails: an
    // unpaired surrogate becomes U+FFFD (EF BF BD), and an odd last byte is dropped.
    EXPECT_EQ(Utf16LeToUtf8(Bytes({0x41, 0, 0xE9, 0, 0xAC, 0x20})), "A\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(Utf16LeToUtf8(Bytes({0x3D, 0xD8, 0x00, 0xDE})), "\xF0\x9F\x98\x80");  // a surrogate pair
    EXPECT_EQ(Utf16LeToUtf8(Bytes({0x3D, 0xD8, 0x41, 0})), "\xEF\xBF\xBD" "A");    // unpaired
    EXPECT_EQ(Utf16LeToUtf8(Bytes({0x41, 0, 0x42})), "A");                          // odd last byte
}

TEST(RegText, KeyPathLimits)
{
    std::vector<std::string_view> names;
    // An empty path is the top key. One leading and one trailing backslash are allowed, but an
    // empty name anywhere else is refused. A control character is refused, a name may be at most
    // 255 bytes, and a path may be at most 512 names deep.
    EXPECT_TRUE(SplitKeyPath("", names));
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(SplitKeyPath("\\A\\b\\", names));
    EXPECT_EQ(names.size(), 2u);
    EXPECT_FALSE(SplitKeyPath("A\\\\B", names));
    EXPECT_TRUE(SplitKeyPath("\\\\", names));  // one leading and one trailing: the top key
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(SplitKeyPath("\\\\\\", names));
    EXPECT_FALSE(SplitKeyPath("A\\B\nC", names));
    EXPECT_TRUE(SplitKeyPath(std::string(255, 'x'), names));
    EXPECT_FALSE(SplitKeyPath(std::string(256, 'x'), names));
    std::string deep;
    // Each "k\\" adds one name, and the trailing backslash is allowed, so this path is 512 names
    // deep; adding "k" makes 513 and is refused.
    for (int i = 0; i < 512; ++i)
        deep += "k\\";
    EXPECT_TRUE(SplitKeyPath(deep, names));
    EXPECT_FALSE(SplitKeyPath(deep + "k", names));
}

TEST(RegText, ExportStyleByteListWrapping)
{
    // bytes -> number of lines of the value and the bytes on each line
    const struct {
        int bytes;
        std::vector<int> perLine;
    } cases[] = {
        {0, {0}},          {1, {1}},          {21, {21}},         {22, {22}},     {23, {22, 1}},
        {47, {22, 25}},    {48, {22, 25, 1}}, {72, {22, 25, 25}}, {73, {22, 25, 25, 1}},
    };
    for (const auto& c : cases) {
        std::string data;
        for (int i = 0; i < c.bytes; ++i)
            data.push_back(static_cast<char>(i));
        std::string out;
        AppendValueLine(out, "Data", REG_BINARY, data, RegStyle::Export, "\r\n");
        ASSERT_EQ(out.substr(out.size() - 2), "\r\n");
        std::vector<std::string> lines;
        std::size_t pos = 0;
        // Splitting is safe because the text was just checked to end with "\r\n", so find never
        // returns npos before pos reaches the end.
        while (pos < out.size()) {
            const std::size_t end = out.find("\r\n", pos);
            lines.push_back(out.substr(pos, end - pos));
            pos = end + 2;
        }
        ASSERT_EQ(lines.size(), c.perLine.size()) << c.bytes << ": " << out;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string body = lines[i];
            if (i == 0) {
                ASSERT_EQ(body.rfind("\"Data\"=hex:", 0), 0u);
                body = body.substr(11);
            } else {
                // Continuation lines start with two blanks, and every line but the last ends in a
                // backslash.
                ASSERT_EQ(body.rfind("  ", 0), 0u);
                body = body.substr(2);
            }
            const bool continued = i + 1 < lines.size();
            if (continued) {
                ASSERT_EQ(body.back(), '\\');
                body.pop_back();
            }
            // "XX," per byte, the last of the value without its comma
            const std::size_t expect = c.perLine[i] * 3 - (continued || c.perLine[i] == 0 ? 0 : 1);
            EXPECT_EQ(body.size(), expect) << c.bytes << " line " << i;
        }
    }
    std::string out;
    AppendValueLine(out, "Data", REG_BINARY, Bytes({0xAB, 0x0C}), RegStyle::Export, "\r\n");
    // Hex digits are written in upper case.
    EXPECT_EQ(out, "\"Data\"=hex:AB,0C\r\n");
}

TEST(RegText, ExportStyleValueForms)
{
    // Export style writes strings without their trailing NUL, with backslash and quote escaped,
    // and a dword as eight upper-case digits. REG_MULTI_SZ, REG_QWORD and REG_NONE come out as an
    // empty quoted string in this style.
    const struct {
        const char* name;
        std::uint32_t type;
        std::string data;
        const char* line;
    } cases[] = {
        {"", REG_SZ, std::string("x\0", 2), "@=\"x\""},
        {"N", REG_DWORD, Bytes({0xFF, 0, 0, 0}), "\"N\"=dword:000000FF"},
        {"N", REG_DWORD, Bytes({0xFF, 0xFF, 0xFF, 0xFF}), "\"N\"=dword:FFFFFFFF"},
        {"S", REG_SZ, std::string("C:\\Temp\\a\"b\0", 12), R"("S"="C:\\Temp\\a\"b")"},
        {"E", REG_EXPAND_SZ, std::string("%X%\0", 4), "\"E\"=\"%X%\""},
        {"q\"", REG_SZ, std::string("\0", 1), R"("q\""="")"},
        {"M", REG_MULTI_SZ, std::string("a\0b\0\0", 5), "\"M\"=\"\""},
        {"Q", REG_QWORD, std::string(8, '\1'), "\"Q\"=\"\""},
        {"Z", REG_NONE, "", "\"Z\"=\"\""},
    };
    for (const auto& c : cases) {
        std::string out;
        AppendValueLine(out, c.name, c.type, c.data, RegStyle::Export, "\r\n");
        EXPECT_EQ(out, std::string(c.line) + "\r\n");
    }
}

TEST(RegText, LosslessLinesParseBackToTheSameValue)
{
    // 300 bytes of i * 7 cut to a char cover every residue and need several wrapped lines.
    std::string big;
    for (int i = 0; i < 300; ++i)
        big.push_back(static_cast<char>(i * 7));
    // These values include ones Export style does not carry as they are: text with no NUL or two
    // NULs, a 2-byte dword, multi-strings, a qword, the type 0x1234 and embedded CRLF. Lossless
    // style must bring each back with the same name, type and bytes.
    const struct {
        std::string name;
        std::uint32_t type;
        std::string data;
    } values[] = {
        {"plain", REG_SZ, std::string("hello\0", 6)},
        {"", REG_SZ, std::string("default\0", 8)},
        {"quote\"back\\slash", REG_SZ, std::string("a\"b\\c\\\0", 7)},
        {"utf8 \xC3\xA9", REG_SZ, std::string("\xE2\x82\xAC\xFF\0", 5)},
        {"crlf", REG_SZ, std::string("line1\r\nline2\0", 13)},
        {"no nul", REG_SZ, "abc"},
        {"two nul", REG_SZ, std::string("a\0b\0", 4)},
        {"empty sz", REG_SZ, ""},
        {"expand", REG_EXPAND_SZ, std::string("%HOME%\0", 7)},
        {"dword", REG_DWORD, Bytes({1, 2, 3, 4})},
        {"short dword", REG_DWORD, Bytes({1, 2})},
        {"binary", REG_BINARY, big},
        {"empty binary", REG_BINARY, ""},
        {"multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5)},
        {"qword", REG_QWORD, Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
        {"none", REG_NONE, ""},
        {"odd type", 0x1234, Bytes({9})},
    };
    std::string text = "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n";
    for (const auto& v : values)
        AppendValueLine(text, v.name, v.type, v.data, RegStyle::Lossless, "\n");
    const RegParse p = ParseRegText(text);
    ASSERT_TRUE(p.badLines.empty()) << text;
    // Op 0 is the key line's CreateKey, so value i is op i + 1.
    ASSERT_EQ(p.ops.size(), std::size(values) + 1);
    for (std::size_t i = 0; i < std::size(values); ++i) {
        EXPECT_EQ(p.ops[i + 1].name, values[i].name);
        EXPECT_EQ(p.ops[i + 1].type, values[i].type) << values[i].name;
        EXPECT_EQ(p.ops[i + 1].data, values[i].data) << values[i].name;
    }
}

}  // namespace
