#include "stub/PackX.h"

#include "TestSupport.h"
#include "tools/mkpackage/PackageWriter.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace std::string_literals;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

std::string Hex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i)
            s += ' ';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// The trailer of the reading notes' example: version 1, three header blocks, first block
// at 0x12340, five files, not computed, flags 0x0A, MakeAgent.
std::string GoldenHex()
{
    std::string s = "01 03 00 00 40 23 01 00 05 00 00 00 1d 2c 3b 4a d2 04 00 00";
    for (int i = 0; i < 44; ++i)
        s += " 00";
    return s + " 00 0a 00 00 01 00 4a 00 00 00";
}

// A stand-in for our ELF stub: the magic and some bytes that must stay as they are.
std::string ElfStub(size_t size = 1200)
{
    std::string s(size, '\0');
    std::memcpy(s.data(), "\x7f" "ELF", 4);
    for (size_t i = 4; i < s.size(); ++i)
        s[i] = char(i * 13 + 1);
    return s;
}

mkpackage::Package BasicPackage(std::string stub)
{
    mkpackage::Package p;
    p.stub = std::move(stub);
    p.langData = mkpackage::LangBlock({{"English", {"s0=Demo Setup", "s1=Extracting Files..."}}});
    p.auList = mkpackage::AgentList("https://upd.example.invalid/app", "app.upd.info", "agent", "tag-1", true);
    mkpackage::File f;
    f.name = "readme.txt";
    f.data = "hello";
    p.items.push_back(mkpackage::FileItem(f));
    return p;
}

std::string Write(const TempDir& dir, const std::string& name, const mkpackage::Package& p)
{
    return mkpackage::WritePackage(p, dir.file(name)).front();
}

}  // namespace

TEST(PackX, TrailerEncodesToTheGoldenBytesAndBack)
{
    PackageTrailer t;
    t.TrailerVersion = 1;
    t.HeaderCount = 3;
    t.FirstBlockOffset = 0x12340;
    t.FilesCount = 5;
    t.TrailerMagic = kTrailerMagic;
    t.TrailerChecksum = 1234;
    t.TrailerFlags = 0x0A;
    t.MakeAgent = 1;
    t.TrailerSize = 74;
    const TrailerImage image = EncodeTrailer(t);
    EXPECT_EQ(Hex(image.data(), image.size()), GoldenHex());
    const PackageTrailer back = DecodeTrailer(image);
    EXPECT_EQ(EncodeTrailer(back), image);
    EXPECT_TRUE(TrailerMoreVolumes(back));
    EXPECT_TRUE(TrailerShowSecondBar(back));
    EXPECT_FALSE(TrailerShowTempSpaceAlways(back) || TrailerCopyToTempOnCd(back) || TrailerDebugLog(back));

    // The package writer produces the same bytes for the same fields.
    mkpackage::Package p;
    p.stub = std::string(0x12340, 'S');
    p.headerCount = 3;
    p.filesCount = 5;
    p.computeChecksum = false;
    p.makeAgent = 1;
    p.tweaks.resize(1);
    p.tweaks[0].flags = 0x0A;
    const std::string volume = mkpackage::BuildVolumes(p).front();
    ASSERT_GE(volume.size(), 74u);
    EXPECT_EQ(Hex(reinterpret_cast<const uint8_t*>(volume.data()) + volume.size() - 74, 74), GoldenHex());
}

TEST(PackX, ChecksumGoldenValues)
{
    TempDir dir;
    std::string counting;
    for (int r = 0; r < 20; ++r)
        for (int b = 0; b < 256; ++b)
            counting += char(b);
    std::string pe = mkpackage::FakePEStub(1024);
    std::memset(pe.data() + 512, 1, 512);
    pe[252] = 0x00;  // mark 1024 at 252 (low half)
    pe[253] = 0x04;
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t expected;
    } cases[] = {
        {"100 x 01", std::string(100, '\x01'), 84215045u},
        {"0..255 x 20", counting, 2106367514u},
        {"8192 zeros", std::string(8192, '\0'), 1234u},
        {"over 51200", std::string(51201, '\x01'), 1234u},
        {"PE from 512", pe, 108u * 0x01010101u},
        {"empty", "", 0u},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        WriteFile(path, c.bytes);
        EXPECT_EQ(FileChecksum(path, 74), c.expected) << c.name;
        EXPECT_EQ(mkpackage::Checksum(c.bytes, 74), c.expected) << c.name;
    }
    // The PE header area below 512 is outside the sum.
    pe[300] = 'x';
    WriteFile(dir.file("pe2"), pe);
    EXPECT_EQ(FileChecksum(dir.file("pe2"), 74), 108u * 0x01010101u);
    EXPECT_EQ(FileChecksum(dir.file("missing"), 74), 1234u);

    EXPECT_TRUE(ChecksumAccepted(5, 5));
    EXPECT_TRUE(ChecksumAccepted(1234, 5));
    EXPECT_TRUE(ChecksumAccepted(5, 1234));
    EXPECT_FALSE(ChecksumAccepted(5, 6));
}

TEST(PackX, FindsTheTrailerWhereverTheDataEnds)
{
    TempDir dir;
    mkpackage::Package elf = BasicPackage(ElfStub());
    mkpackage::Package signedPe = BasicPackage(mkpackage::FakePEStub(2048));
    signedPe.signature = std::string(2048, '\x5a');
    mkpackage::Package peNoMark = BasicPackage(mkpackage::FakePEStub(2048));
    peNoMark.tweaks.resize(1);
    peNoMark.tweaks[0].dataEndMark = 0;
    mkpackage::Package plain = BasicPackage("");

    struct Case {
        const char* name;
        mkpackage::Package package;
        uint32_t firstBlock;
    } cases[] = {{"elf", elf, 1200}, {"signed-pe", signedPe, 2048}, {"pe-mark-0", peNoMark, 2048}, {"plain", plain, 0}};
    for (Case& c : cases) {
        const std::string path = Write(dir, c.name, c.package);
        PackageTrailer t;
        ReadPackageTrailer(path, -1, t);
        EXPECT_EQ(t.TrailerMagic, kTrailerMagic) << c.name;
        EXPECT_EQ(t.FirstBlockOffset, c.firstBlock) << c.name;
        EXPECT_EQ(t.TrailerSize, 74u) << c.name;
        EXPECT_EQ(t.FilesCount, 1u) << c.name;
        const TGFileInfo info(path);
        EXPECT_EQ(info.UpdateURL(), "https://upd.example.invalid/app") << c.name;
        EXPECT_EQ(info.Trailer.FirstBlockOffset, c.firstBlock + 4 + info.LangData.size() + 4 + info.AUList.size())
            << c.name;
    }
    // The ELF stub's bytes at 248..259 are left exactly as they were.
    const std::string image = ReadFile(dir.file("elf"));
    EXPECT_EQ(image.substr(0, 1200), ElfStub());
    EXPECT_FALSE(IsPEFile(dir.file("elf")));
    EXPECT_TRUE(IsPEFile(dir.file("signed-pe")));
    const std::string pe = ReadFile(dir.file("signed-pe"));
    EXPECT_EQ(GetDataEndFromImage(pe), int64_t(pe.size() - 2048));
}

TEST(PackX, DamagedTrailersReadAsNoPackage)
{
    TempDir dir;
    const auto tweaked = [&](const char* name, auto tweak) {
        mkpackage::Package p = BasicPackage(ElfStub());
        p.tweaks.resize(1);
        tweak(p.tweaks[0]);
        return Write(dir, name, p);
    };
    const std::string paths[] = {
        tweaked("size-0", [](auto& t) { t.sizeField = 0; }),
        tweaked("size-3", [](auto& t) { t.sizeField = 3; }),
        tweaked("size-huge", [](auto& t) { t.sizeField = 0xFFFFFFF0u; }),
        tweaked("size-file", [](auto& t) { t.sizeField = 5000; }),
    };
    for (const std::string& path : paths) {
        PackageTrailer t;
        ReadPackageTrailer(path, -1, t);
        EXPECT_EQ(EncodeTrailer(t), EncodeTrailer(PackageTrailer{})) << path;
        const TGFileInfo info(path);
        EXPECT_TRUE(info.LangData.empty() && info.AUList.empty() && info.WebList.empty()) << path;
    }

    // A PE whose mark points past the end of the file.
    mkpackage::Package beyond = BasicPackage(mkpackage::FakePEStub(1024));
    beyond.tweaks.resize(1);
    beyond.tweaks[0].dataEndMark = int64_t(1) << 40;
    PackageTrailer t;
    ReadPackageTrailer(Write(dir, "mark-beyond", beyond), -1, t);
    EXPECT_NE(t.TrailerMagic, kTrailerMagic);

    // A bad magic: the lists stay empty, the other bytes are kept as read.
    mkpackage::Package badMagic = BasicPackage(ElfStub());
    badMagic.tweaks.resize(1);
    badMagic.tweaks[0].magic = 0x11223344;
    const TGFileInfo info(Write(dir, "bad-magic", badMagic));
    EXPECT_EQ(info.Trailer.TrailerMagic, 0x11223344u);
    EXPECT_EQ(info.Trailer.FilesCount, 1u);
    EXPECT_EQ(info.Trailer.FirstBlockOffset, 1200u);
    EXPECT_TRUE(info.LangData.empty() && info.AUList.empty());

    // A header block longer than the file: every list stays empty.
    const std::string good = Write(dir, "good", BasicPackage(ElfStub()));
    std::string bytes = ReadFile(good);
    bytes[1200 + 4 + TGFileInfo(good).LangData.size()] = '\xff';  // AUList length grows by 255
    bytes[1200 + 4 + TGFileInfo(good).LangData.size() + 3] = '\x7f';
    WriteFile(dir.file("long-block"), bytes);
    const TGFileInfo longBlock(dir.file("long-block"));
    EXPECT_EQ(longBlock.Trailer.TrailerMagic, kTrailerMagic);
    EXPECT_TRUE(longBlock.LangData.empty() && longBlock.AUList.empty());
    EXPECT_EQ(longBlock.Trailer.FirstBlockOffset, 1200u);

    // A missing file gives an empty object.
    const TGFileInfo missing(dir.file("nothing"));
    EXPECT_EQ(missing.Trailer.HeaderCount, 0);
    EXPECT_EQ(missing.AgentExeName(), "");
}

TEST(PackX, OlderShorterTrailersFillOnlyTheirLeadingFields)
{
    TempDir dir;
    mkpackage::Package p = BasicPackage(ElfStub());
    p.flags = 0x1D;
    p.makeAgent = 1;
    p.tweaks.resize(1);
    p.tweaks[0].length = 60;
    PackageTrailer t;
    ReadPackageTrailer(Write(dir, "short", p), -1, t);
    EXPECT_EQ(t.TrailerSize, 60u);
    EXPECT_EQ(t.TrailerMagic, kTrailerMagic);
    EXPECT_EQ(t.SpaceByCluster[6], 256u << 6);  // offset 52, inside the 56 bytes read
    EXPECT_EQ(t.SpaceByCluster[7], 0u);
    EXPECT_EQ(t.TrailerFlags, 0);
    EXPECT_EQ(t.MakeAgent, 0);
}

TEST(PackX, HeaderCountDecidesTheLists)
{
    TempDir dir;
    mkpackage::Package two = BasicPackage(ElfStub());
    two.tweaks.resize(1);
    two.tweaks[0].headerCount = 0;  // stored 0 reads as 2
    const TGFileInfo a(Write(dir, "two", two));
    EXPECT_EQ(a.Trailer.HeaderCount, 2);
    EXPECT_EQ(a.WebList, "");
    EXPECT_EQ(a.WebURL(), "");
    EXPECT_EQ(a.SetupFileName(), "");
    EXPECT_FALSE(a.NoLocalLookup());
    EXPECT_EQ(a.SetupSize(), "");
    EXPECT_FALSE(a.WebToken(true).has_value());

    mkpackage::Package three = BasicPackage(ElfStub());
    three.headerCount = 3;
    three.webList = mkpackage::WebList("https://dl.example.invalid", "setup.bin", true, "tag-1", 123456);
    three.flags = 0x01 | 0x04 | 0x10;
    three.webMode = 1;
    three.askBeforeDownload = 1;
    const TGFileInfo b(Write(dir, "three", three));
    EXPECT_EQ(b.Trailer.HeaderCount, 3);
    EXPECT_EQ(b.WebURL(), "https://dl.example.invalid");
    EXPECT_EQ(b.SetupFileName(), "setup.bin");
    EXPECT_TRUE(b.NoLocalLookup());
    EXPECT_EQ(b.SetupSize(), "123456");
    EXPECT_EQ(b.WebToken(true).value_or("?"), "tag-1");
    EXPECT_NE(b.WebToken(false).value_or(""), "tag-1");
    EXPECT_TRUE(SameToken(b.WebToken(true), b.AUToken(true)));
    EXPECT_EQ(b.Trailer.FirstBlockOffset,
              1200 + 12 + b.LangData.size() + b.AUList.size() + b.WebList.size());
    EXPECT_TRUE(b.ShowTempSpaceAlways() && b.CopyToTempOnCd() && b.DebugLog());
    EXPECT_FALSE(b.ShowSecondBar() || b.MoreVolumes());
    EXPECT_TRUE(b.WebMode() && b.AskBeforeDownload());
    EXPECT_FALSE(b.MakeAgent() || b.IsAgent());
    EXPECT_EQ(b.AgentExeName(), "agent");
    EXPECT_TRUE(b.HideWindow());
    EXPECT_EQ(b.InfoFileName(), "app.upd.info");
    EXPECT_EQ(b.OriginalFileName(), "app.original");
}

TEST(PackX, TokensAndInformationTexts)
{
    EXPECT_FALSE(DescrambleToken("not a token").has_value());
    EXPECT_FALSE(SameToken(DescrambleToken("x"), DescrambleToken("x")));
    EXPECT_FALSE(SameToken(std::string("a"), std::nullopt));
    std::optional<std::string> token;
    std::string rest;
    ParseInfoText(mkpackage::InfoText("1", "tag-9", "", "", "[Info]\r\nA=1\r\n"), token, rest);
    EXPECT_EQ(token.value_or("?"), "tag-9");
    EXPECT_EQ(rest, "[Info]\r\nA=1\r\n");
    ParseInfoText("plain text without marker", token, rest);
    EXPECT_FALSE(token.has_value());
    EXPECT_EQ(rest, "");
}

TEST(PackX, SpaceRequiredFollowsTheClusterSize)
{
    PackageTrailer t;
    for (uint32_t i = 0; i < 9; ++i)
        t.SpaceByCluster[i] = 100 + i;
    const std::pair<int64_t, double> cases[] = {{0, 100}, {511, 100}, {512, 101}, {1023, 101}, {4096, 104},
                                                {65536, 108}, {1 << 20, 108}};
    for (const auto& [cluster, expected] : cases)
        EXPECT_EQ(SpaceForClusterSize(t, cluster), expected) << cluster;
    TempDir dir;
    EXPECT_GT(GetClusterSize(dir.path()), 0);
    EXPECT_GT(GetClusterSize(dir.file("not/yet/there")), 0);
}

TEST(PackX, LanguageSectionIsChosenOncePerProcess)
{
    TempDir dir;
    const auto info = [&](const char* name, std::string langData) {
        mkpackage::Package p = BasicPackage(ElfStub(600));
        p.langData = std::move(langData);
        return TGFileInfo(Write(dir, name, p));
    };
    const std::string german = mkpackage::List({"GERMAN", "s0=Einrichtung", "FontSize=", "Charset=x", "Empty="});
    const std::string english = mkpackage::List({"English", "s0=Setup", "FontSize=10", "Charset=204"});
    const std::string french = mkpackage::List({"FRENCH", "s0=Installation"});
    struct Case {
        const char* name;
        std::string user;
        std::string langData;
        std::string s0;
        int fontSize, charset;
        std::string empty;
    } cases[] = {
        {"user's language", "GERMAN", mkpackage::List({english, german}, '*'), "Einrichtung", 8, 0, ""},
        {"falls back to English", "ITALIAN", mkpackage::List({german, english}, '*'), "Setup", 10, 204, "def"},
        {"the only section", "ITALIAN", mkpackage::List({french}, '*'), "Installation", 8, 0, "def"},
        {"two foreign sections", "ITALIAN", mkpackage::List({french, german}, '*'), "def", 8, 0, "def"},
        {"no texts", "GERMAN", "*", "def", 8, 0, "def"},
        {"empty block", "GERMAN", "", "def", 8, 0, "def"},
    };
    for (const Case& c : cases) {
        PackX::ResetLangSection();
        PackX::SetUserLanguageSource([&] { return c.user; });
        const TGFileInfo i = info(c.name, c.langData);
        EXPECT_EQ(i.LangString("s0", "def"), c.s0) << c.name;
        EXPECT_EQ(i.FontSize(), c.fontSize) << c.name;
        EXPECT_EQ(i.Charset(), c.charset) << c.name;
        EXPECT_EQ(i.LangString("Empty", "def"), c.empty) << c.name;
        EXPECT_EQ(i.FontName(), "Tahoma") << c.name;
    }
    // Once chosen, the section serves every later package of the process.
    PackX::ResetLangSection();
    PackX::SetUserLanguageSource([] { return "GERMAN"; });
    EXPECT_EQ(info("first", mkpackage::List({german}, '*')).LangString("s0", ""), "Einrichtung");
    EXPECT_EQ(info("second", mkpackage::List({english}, '*')).LangString("s0", ""), "Einrichtung");
    PackX::ResetLangSection();
    PackX::SetUserLanguageSource(nullptr);
}
