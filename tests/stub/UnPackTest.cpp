/*
 * Builds packages with the mkpackage writer and checks UnpackPackage against them. Files must
 * round-trip over one to three volumes, and the record marked with * becomes the run record.
 * Damaged packages must stop with a report and no engine, and names that leave the folder must be
 * refused. Later volumes are prompted for or found on mounted media, and agent copies keep the
 * stub and header. The fixture replaces the performance clock, the yield hook and the message box,
 * so waits advance a fake time and boxes are recorded and answered by onBox.
 */
#include "stub/UnPack.h"

#include "TestSupport.h"
#include "stub/PackX.h"
#include "platform/WindowLink.h"
#include "stub/utils/Files.h"
#include "stub/utils/KDebug.h"
#include "stub/utils/UtilsPump.h"
#include "tools/mkpackage/PackageWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

namespace {

// Deterministic for a given seed; each char keeps the low byte of one generator output.
std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (char& c : s)
        c = char(gen());
    return s;
}

// Repeats numbered lines until size is reached, then cuts to exactly size. Unlike RandomBytes,
// this text compresses well.
std::string TextBytes(size_t size)
{
    std::string s;
    for (int i = 0; s.size() < size; ++i)
        s += "line " + std::to_string(i) + " of some setup text\n";
    s.resize(size);
    return s;
}

// Random bytes that start with the ELF magic, so the package's stub looks like an ELF program.
std::string ElfStub(size_t size = 1500)
{
    std::string s = RandomBytes(size, 7);
    std::memcpy(s.data(), "\x7f" "ELF", 4);
    return s;
}

// Builds a file item for the package writer. A date of 0 stores no time, so extraction leaves the
// time of writing.
mkpackage::File MakeFile(std::string name, std::string data, uint32_t date = 0,
                         mkpackage::Storage storage = mkpackage::Storage::Compressed, size_t recordData = 8u << 20)
{
    mkpackage::File f;
    f.name = std::move(name);
    f.data = std::move(data);
    f.dosDateTime = date;
    f.storage = storage;
    f.recordData = recordData;
    return f;
}

// Decodes a DOS date-time as local time. The year since 1980 sits in bits 25 and up, then come
// month, day, hour and minute fields, and the low five bits hold the seconds halved. tm_year
// counts from 1900, hence the + 80.
time_t LocalTimeOf(uint32_t dos)
{
    std::tm tm{};
    tm.tm_year = int(dos >> 25) + 80;
    tm.tm_mon = int((dos >> 21) & 15) - 1;
    tm.tm_mday = int((dos >> 16) & 31);
    tm.tm_hour = int((dos >> 11) & 31);
    tm.tm_min = int((dos >> 5) & 63);
    tm.tm_sec = int(dos & 31) * 2;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

struct Stat {
    bool exists = false;
    mode_t mode = 0;
    time_t mtime = 0;
};
// lstat reports a link as itself. The mode keeps only the permission bits, so results compare
// against values like 0600.
Stat StatOf(const std::string& path)
{
    struct stat st;
    Stat s;
    if (::lstat(path.c_str(), &st) == 0)
        s = {true, mode_t(st.st_mode & 07777), st.st_mtime};
    return s;
}

// Every entry below a folder, as relative paths.
std::vector<std::string> Listing(const std::string& folder)
{
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        out.push_back(fs::relative(e.path(), folder).string());
    // Sorted so that comparisons do not depend on directory order.
    std::sort(out.begin(), out.end());
    return out;
}

struct Box {
    std::string text, caption;
};

// A fake clock that the pump advances, scripted message boxes and a progress recorder.
class UnPackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Waits read m_now, and each yield advances it by at least 1 ms, so timed loops finish at
        // once and never spin on a zero step.
        Utils::SetPerfTimeSource([this] { return m_now; });
        Utils::SetYieldXHook([this](int ms) { m_now += std::max(ms, 1); });
        // Every box is recorded. onBox, when set, chooses the answer; otherwise the answer is OK.
        Utils::SetMsgBoxExecute([this](QWidget*, const std::string& text, const std::string& caption, int, uint32_t,
                                       const std::string&) {
            boxes.push_back({text, caption});
            return onBox ? onBox(text) : Utils::IDOK;
        });
        // The save error count carries over from run to run until it is reset.
        UnPack::ResetExtractSaveErrors();
    }
    void TearDown() override
    {
        Utils::SetPerfTimeSource(nullptr);
        Utils::SetYieldXHook(nullptr);
        Utils::SetMsgBoxExecute(nullptr);
        // Only some tests replace the mount info, but it is restored here after every test.
        files::SetMountInfoSource(nullptr);
    }

    struct Run {
        UnpackResult result;
        bool crc = false;
        std::string runRecord;
    };
    Run Unpack(const std::string& package, const std::string& dest, const std::string& agent = {}, bool force = false)
    {
        Run r;
        // Pre-filled so the tests can see that UnpackPackage clears the run record when no program
        // is marked.
        r.runRecord = "stale";
        r.result = UnpackPackage(package, dest, agent, r.crc,
                                 [this](int event, int, int maximum, int, int, const std::string&) {
                                     // Event 0 records the maximum it announces; every other event
                                     // counts as one step.
                                     events.push_back(event == 0 ? "max" + std::to_string(maximum) : "step");
                                 },
                                 "Insert disk <disk_num>", "Disk", "", 0, force, r.runRecord);
        return r;
    }

    int64_t m_now = 1000;
    std::vector<Box> boxes;
    std::vector<std::string> events;
    std::function<int(const std::string&)> onBox;
    TempDir dir;
};

}  // namespace

TEST_F(UnPackTest, PackagesRoundTripOverOneToThreeVolumes)
{
    const uint32_t date = mkpackage::DosDateTime(2024, 3, 15, 12, 34, 56);
    const std::vector<mkpackage::File> files = {
        MakeFile("a.txt", TextBytes(10000), date),
        MakeFile("stored.bin", RandomBytes(70000, 1), date, mkpackage::Storage::Stored),
        MakeFile("empty.txt", "", date),
        MakeFile("empty-stored", "", 0, mkpackage::Storage::Stored),
        MakeFile("split.dat", TextBytes(9000) + RandomBytes(51000, 2), date, mkpackage::Storage::Compressed, 20000),
        MakeFile("sub\\dir/c.txt", "nested", date),
        MakeFile("Setup.DAT", RandomBytes(30000, 3), date, mkpackage::Storage::Stored, 12000),
    };
    struct Case {
        const char* name;
        size_t volumeSize;
        size_t volumes;
    } cases[] = {{"one", 0, 1}, {"two", 90000, 2}, {"three", 80000, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mkpackage::Package p;
        p.stub = ElfStub();
        p.langData = "*";
        p.auList = "|";
        for (const auto& f : files)
            p.items.push_back(mkpackage::FileItem(f));
        p.volumeSize = c.volumeSize;
        const auto written = mkpackage::WritePackage(p, dir.file(std::string(c.name) + ".001"));
        ASSERT_EQ(written.size(), c.volumes);
        // The later volumes are named .002 and .003 after the .001 of the first.
        EXPECT_EQ(written.back(), dir.file(std::string(c.name) + (c.volumes == 1 ? ".001" : c.volumes == 2 ? ".002" : ".003")));

        const std::string dest = dir.file(std::string(c.name) + "-out");
        fs::create_directories(dest);
        // The stale a.txt is longer, so it must be replaced whole, not overwritten in part.
        WriteFile(dest + "/a.txt", std::string(50000, 'x'));  // stale file from an earlier run
        events.clear();
        const Run r = Unpack(written.front(), dest);
        EXPECT_EQ(r.result.outcome, UnpackOutcome::Completed) << r.result.detail;
        EXPECT_TRUE(r.crc);
        EXPECT_EQ(r.runRecord, "");
        EXPECT_EQ(r.result.volumes, int(c.volumes));
        EXPECT_TRUE(boxes.empty());
        for (const auto& f : files) {
            std::string path = dest + "/" + f.name;
            // Backslashes in stored names become folder separators.
            std::replace(path.begin(), path.end(), '\\', '/');
            EXPECT_EQ(ReadFile(path), f.data) << f.name;
            const Stat st = StatOf(path);
            // Extracted data files get mode 0600.
            EXPECT_EQ(st.mode, 0600u) << f.name;
            if (f.dosDateTime != 0) {
                EXPECT_EQ(st.mtime, LocalTimeOf(f.dosDateTime)) << f.name;
            }
        }
        // One step per file and one per change of volume.
        std::vector<std::string> expected = {"max0", "max7"};
        expected.insert(expected.end(), files.size() + c.volumes - 1, "step");
        EXPECT_EQ(events.size(), expected.size());
        EXPECT_EQ(std::count(events.begin(), events.end(), "step"), int(files.size() + c.volumes - 1));
        EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 2), (std::vector<std::string>{"max0", "max7"}));
    }
}

TEST_F(UnPackTest, RecordShapesEngineMarkAndFileModes)
{
    mkpackage::Package p;
    p.stub = ElfStub();
    // Three header blocks, so webList is written too.
    p.headerCount = 3;
    p.langData = "*";
    p.auList = "|";
    p.webList = "|";
    std::string helper = RandomBytes(100, 4);
    std::memcpy(helper.data(), "\x7f" "ELF", 4);
    p.items = {
        mkpackage::RawItem(0, ""),                             // empty record: skipped
        mkpackage::FileItem(MakeFile("engine* /S /LANG=1", "#!/bin/sh\necho engine\n", 0, mkpackage::Storage::Stored)),
        mkpackage::FileItem(MakeFile("helper", helper)),
        mkpackage::FileItem(MakeFile("run.sh", "#!/bin/sh\n")),
        mkpackage::FileItem(MakeFile("data|with~delims", "d", 0, mkpackage::Storage::Stored)),
    };
    const std::string package = mkpackage::WritePackage(p, dir.file("setup")).front();
    // A name with "|" is delimited by another character than "*", which marks a run record.
    const std::string bytes = ReadFile(package);
    const size_t named = bytes.find("data|with~delims");
    ASSERT_NE(named, std::string::npos);
    EXPECT_NE(bytes[named - 1], '*');
    const std::string dest = dir.file("out");
    const Run r = Unpack(package, dest);
    EXPECT_EQ(r.result.outcome, UnpackOutcome::Completed) << r.result.detail;
    EXPECT_TRUE(r.crc);
    // The whole name of the * record becomes the run record, while only the part before the *
    // names the file.
    EXPECT_EQ(r.runRecord, "engine* /S /LANG=1");
    EXPECT_EQ(ReadFile(dest + "/engine"), "#!/bin/sh\necho engine\n");
    // The engine, a file that starts with the ELF magic and one that starts with #! are made
    // executable (0700). Other data stays 0600.
    EXPECT_EQ(StatOf(dest + "/engine").mode, 0700u);
    EXPECT_EQ(StatOf(dest + "/helper").mode, 0700u);
    EXPECT_EQ(StatOf(dest + "/run.sh").mode, 0700u);
    EXPECT_EQ(StatOf(dest + "/data|with~delims").mode, 0600u);
    EXPECT_EQ(Listing(dest), (std::vector<std::string>{"data|with~delims", "engine", "helper", "run.sh"}));
    // A date of 0 leaves the time of writing.
    EXPECT_GE(StatOf(dest + "/helper").mtime, std::time(nullptr) - 60);
}

TEST_F(UnPackTest, DamagedPackagesEndWithAReportAndNoEngine)
{
    // A file record: header fields delimited by |, then a NUL, then the file's data.
    const std::string payload = std::string("|late.txt|0|") + '\0' + TextBytes(5000);
    const std::string packed = mkpackage::Deflate(payload);
    std::string flipped = packed;
    // flipped has one changed byte in its middle; truncated holds only the first half of the
    // stream.
    flipped[flipped.size() / 2] ^= 0x5A;
    const std::string truncated = packed.substr(0, packed.size() / 2);
    // A stream that asks for a preset dictionary: FDICT set and a dictionary id.
    std::string dictionary = "\x78\xbb\x00\x00\x00\x01" + packed.substr(2);

    using Tweak = std::function<void(mkpackage::Package&)>;
    // raw adds a record with the given length field and bytes. A negative length marks stored
    // data, a positive one compressed data.
    const auto raw = [](int32_t length, std::string bytes) {
        return Tweak([=](mkpackage::Package& p) { p.items.push_back(mkpackage::RawItem(length, bytes)); });
    };
    const std::string noNul = mkpackage::Deflate("|lost.txt|0|text without its header end");
    const std::string emptyHeader = mkpackage::Deflate(std::string("\0text", 5));
    // trailer edits the fields of the first volume's trailer before the package is written.
    const auto trailer = [](std::function<void(mkpackage::TrailerTweak&)> fn) {
        return Tweak([=](mkpackage::Package& p) {
            p.tweaks.resize(1);
            fn(p.tweaks[0]);
        });
    };
    struct Case {
        const char* name;
        Tweak tweak;
        UnpackOutcome outcome;
        // pe selects a fake PE stub instead of the ELF one for that case.
        bool pe = false;
    } cases[] = {
        {"bad magic", trailer([](auto& t) { t.magic = 0x12345678; }), UnpackOutcome::NoPackage},
        {"trailer size 0", trailer([](auto& t) { t.sizeField = 0; }), UnpackOutcome::ChecksumRejected},
        {"trailer size 3", trailer([](auto& t) { t.sizeField = 3; }), UnpackOutcome::ChecksumRejected},
        {"trailer size huge", trailer([](auto& t) { t.sizeField = 0xFFFFFF00u; }), UnpackOutcome::ChecksumRejected},
        {"data end beyond the file", trailer([](auto& t) { t.dataEndMark = int64_t(1) << 33; }),
         UnpackOutcome::ChecksumRejected, true},
        {"checksum mismatch", trailer([](auto& t) { t.checksum = 77; }), UnpackOutcome::ChecksumRejected},
        {"first record beyond the data", trailer([](auto& t) { t.firstOffset = 0x7FFFFFF0u; }), UnpackOutcome::Damaged},
        {"header block longer than the file",
         [](mkpackage::Package& p) {
             p.langData = std::string(10, '*');  // read from its own bytes, the block is 0x2A2A2A2A long
             p.tweaks.resize(1);
             p.tweaks[0].firstOffset = 1500 + 4;
         },
         UnpackOutcome::Damaged},
        {"record beyond the data", raw(1000000, "abc"), UnpackOutcome::Damaged},
        {"stored record beyond the data", raw(-1000000, "abc"), UnpackOutcome::Damaged},
        {"most negative length", raw(INT32_MIN, ""), UnpackOutcome::Damaged},
        {"truncated stream", raw(int32_t(truncated.size()), truncated), UnpackOutcome::Damaged},
        {"damaged stream", raw(int32_t(flipped.size()), flipped), UnpackOutcome::Damaged},
        {"dictionary stream", raw(int32_t(dictionary.size()), dictionary), UnpackOutcome::Damaged},
        {"not zlib at all", raw(40, std::string(40, 'z')), UnpackOutcome::Damaged},
        // Payloads that are no file record would lose a file without a word.
        {"stored, no NUL", raw(-5, "abcde"), UnpackOutcome::Damaged},
        {"stored, empty header", raw(-4, std::string("\0xyz", 4)), UnpackOutcome::Damaged},
        {"stored, no header end within 64 KiB", raw(-70000, "|long" + std::string(69995, 'h')),
         UnpackOutcome::Damaged},
        {"compressed, no NUL", raw(int32_t(noNul.size()), noNul), UnpackOutcome::Damaged},
        {"compressed, empty header", raw(int32_t(emptyHeader.size()), emptyHeader), UnpackOutcome::Damaged},
    };
    // Every case has an engine record before the damage and after.txt behind it. So the report
    // must come before any engine is marked and before after.txt is written.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mkpackage::Package p;
        p.stub = c.pe ? mkpackage::FakePEStub(1500) : ElfStub();
        p.langData = "*";
        p.auList = "|";
        p.items.push_back(mkpackage::FileItem(MakeFile("engine* /S", "#!/bin/sh\n")));
        c.tweak(p);
        p.items.push_back(mkpackage::FileItem(MakeFile("after.txt", "after")));
        const std::string folder = dir.file(c.name);
        fs::create_directories(folder);
        const std::string package = mkpackage::WritePackage(p, folder + "/setup").front();
        const Run r = Unpack(package, folder + "/out");
        EXPECT_EQ(r.result.outcome, c.outcome) << r.result.detail;
        EXPECT_FALSE(r.crc);
        EXPECT_EQ(r.runRecord, "");
        // A damaged package always comes with a non-empty detail text.
        EXPECT_FALSE(r.result.detail.empty());
        EXPECT_FALSE(StatOf(folder + "/out/after.txt").exists);
        // Nothing but the package and the output folder may appear, so no stray temporary file is
        // left.
        for (const std::string& entry : Listing(folder))
            EXPECT_TRUE(entry == "setup" || entry.rfind("out", 0) == 0) << entry;
    }
    // Damage is reported through the result only, never with a box.
    EXPECT_TRUE(boxes.empty());
}

TEST_F(UnPackTest, ALastRecordWhoseLengthRunsIntoTheTrailerIsDamage)
{
    // The last record claims `into` bytes more than it holds: those are the trailer's first ones.
    for (const bool compressed : {false, true}) {
        for (int32_t into = 0; into <= 4; ++into) {
            SCOPED_TRACE(std::string(compressed ? "compressed" : "stored") + ", " + std::to_string(into) +
                         " bytes into the trailer");
            const std::string payload = std::string("|last.txt|0|") + '\0' + "last";
            const std::string bytes = compressed ? mkpackage::Deflate(payload) : payload;
            // into = 0 gives the exact length; 1 to 4 extra bytes reach into the trailer.
            const int32_t length = int32_t(bytes.size()) + into;
            mkpackage::Package p;
            p.stub = ElfStub();
            p.langData = "*";
            p.auList = "|";
            p.items = {mkpackage::FileItem(MakeFile("engine* /S", "#!/bin/sh\n")),
                       mkpackage::RawItem(compressed ? length : -length, bytes)};
            const std::string folder = dir.file(std::to_string(compressed) + "-" + std::to_string(into));
            fs::create_directories(folder);
            const Run r = Unpack(mkpackage::WritePackage(p, folder + "/setup").front(), folder + "/out");
            if (into == 0) {
                EXPECT_EQ(r.result.outcome, UnpackOutcome::Completed) << r.result.detail;
                // With the exact length the record is a normal file, and the engine record stays
                // the run record.
                EXPECT_EQ(ReadFile(folder + "/out/last.txt"), "last");
                EXPECT_EQ(r.runRecord, "engine* /S");
            } else {
                EXPECT_EQ(r.result.outcome, UnpackOutcome::Damaged) << r.result.detail;
                EXPECT_FALSE(r.crc);
                EXPECT_EQ(r.runRecord, "");
                EXPECT_FALSE(StatOf(folder + "/out/last.txt").exists);
            }
        }
    }
}

TEST_F(UnPackTest, AStarOutsideTheNameMakesTheWholeHeaderTheRunRecord)
{
    // Builds a stored record from a raw header and data, so the test can use headers the writer
    // would not produce.
    const auto stored = [](const std::string& header, const std::string& data) {
        const std::string payload = header + '\0' + data;
        return mkpackage::RawItem(-int32_t(payload.size()), payload);
    };
    struct Case {
        const char* name;
        std::vector<mkpackage::Item> items;
        std::string runRecord;
        std::vector<std::string> files;
        int refused;
    } cases[] = {
        {"star after the name", {stored("|setup.sh|0|* /S|", "#!/bin/sh\n")}, "|setup.sh|0|* /S|", {"setup.sh"}, 0},
        {"star in the name wins", {stored("|engine* /S|0|*x|", "#!/bin/sh\n")}, "engine* /S", {"engine"}, 0},
        {"a later mark replaces it",
         {stored("|a.txt|0|*|", "a"), mkpackage::FileItem(MakeFile("engine* /Q", "#!/bin/sh\n"))},
         "engine* /Q",
         {"a.txt", "engine"},
         0},
        // What stands before the "*" would be an absolute path, or nothing (a header
        // delimited by "*"): no program is marked, the file is saved.
        {"engine name outside the folder", {stored("/x/0/*", "x")}, "", {"x"}, 0},
        {"delimited by stars", {stored("*x|y~*0*", "x")}, "", {"x|y~"}, 0},
        // A name whose part before its "*" would leave the folder is refused.
        {"star in a name outside the folder", {stored("|../x* /S|0|", "x")}, "", {}, 1},
        {"no star", {stored("|plain.txt|0|", "p")}, "", {"plain.txt"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The refused count is reset for each case, so each case checks only its own refusals.
        UnPack::ResetExtractSaveErrors();
        mkpackage::Package p;
        p.stub = ElfStub();
        p.langData = "*";
        p.auList = "|";
        p.items = c.items;
        const std::string folder = dir.file(c.name);
        fs::create_directories(folder);
        const Run r = Unpack(mkpackage::WritePackage(p, folder + "/setup").front(), folder + "/out");
        // Every case completes; only the run record, the listing and the refused count vary.
        EXPECT_EQ(r.result.outcome, UnpackOutcome::Completed) << r.result.detail;
        EXPECT_EQ(r.runRecord, c.runRecord);
        EXPECT_EQ(Listing(folder + "/out"), c.files);
        EXPECT_EQ(UnPack::ExtractSaveErrors(), c.refused);
    }
}

TEST_F(UnPackTest, OlderShorterTrailerGivesNoSpuriousRecord)
{
    mkpackage::Package p;
    p.stub = ElfStub();
    p.langData = "*";
    p.auList = "|";
    p.items.push_back(mkpackage::FileItem(MakeFile("a.txt", "content")));
    p.tweaks.resize(1);
    // The trailer is written 60 bytes long, shorter than the 74 bytes agent copies carry; only
    // a.txt may come out.
    p.tweaks[0].length = 60;
    const Run r = Unpack(mkpackage::WritePackage(p, dir.file("setup")).front(), dir.file("out"));
    EXPECT_EQ(r.result.outcome, UnpackOutcome::Completed) << r.result.detail;
    EXPECT_EQ(Listing(dir.file("out")), std::vector<std::string>{"a.txt"});
}

TEST_F(UnPackTest, NamesThatLeaveTheFolderAreRefusedWithOneBox)
{
    const std::string outside = dir.file("outside");
    fs::create_directories(outside);
    const std::string refused[] = {"../x", outside + "/abs", "..\\x", "sub/../../x", "a\\..\\..\\x", "C:x",
                                   "c:\\x", "*x", "../sh* -c x", " ../sh * -c x", "./x", "sub//x", "sub/", "\\x", "..", "."};
    mkpackage::Package p;
    p.stub = ElfStub();
    p.langData = "*";
    p.auList = "|";
    for (const std::string& name : refused)
        p.items.push_back(mkpackage::FileItem(MakeFile(name, "evil")));
    p.items.push_back(mkpackage::FileItem(MakeFile("sub/x", "fine")));
    // The output lies one level below work, so a name escaping by one .. would show up in work's
    // listing.
    const std::string dest = dir.file("work/out");
    const Run r = Unpack(mkpackage::WritePackage(p, dir.file("setup")).front(), dest);
    EXPECT_EQ(r.result.outcome, UnpackOutcome::Completed);
    // A refused name never becomes the program to run.
    EXPECT_EQ(r.runRecord, "");
    // Each refused name counts as one save error, but only one box is shown.
    EXPECT_EQ(UnPack::ExtractSaveErrors(), int(std::size(refused)));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("Unable to save Extracted File!"), std::string::npos);
    // Only the accepted sub/x is written; the refused names create nothing, not even folders.
    EXPECT_EQ(Listing(dest), (std::vector<std::string>{"sub", "sub/x"}));
    EXPECT_TRUE(Listing(outside).empty());
    EXPECT_EQ(Listing(dir.file("work")), (std::vector<std::string>{"out", "out/sub", "out/sub/x"}));
    // sub/../../x would have landed at dir/x.
    EXPECT_FALSE(StatOf(dir.file("x")).exists);
}

TEST_F(UnPackTest, SaveFailuresShowOnlyTheFirstBox)
{
    mkpackage::Package p;
    p.stub = ElfStub();
    p.langData = "*";
    p.auList = "|";
    p.items = {mkpackage::FileItem(MakeFile("blocked", std::string(3000, 'x'))), mkpackage::FileItem(MakeFile("fine", "y")),
               mkpackage::FileItem(MakeFile("blocked2", "z"))};
    const std::string dest = dir.file("out");
    // Folders standing in place of blocked and blocked2 make saving those files fail.
    fs::create_directories(dest + "/blocked");
    fs::create_directories(dest + "/blocked2");
    // fine2 is a link to a target that does not exist yet.
    fs::create_symlink(dir.file("target"), dest + "/fine2");
    const Run r = Unpack(mkpackage::WritePackage(p, dir.file("setup")).front(), dest);
    EXPECT_EQ(r.result.outcome, UnpackOutcome::Completed);
    EXPECT_EQ(UnPack::ExtractSaveErrors(), 2);
    ASSERT_EQ(boxes.size(), 1u);
    // The box names the path and shows the free bytes and the record's size, with <P> and <T>
    // markers in the text.
    EXPECT_NE(boxes[0].text.find(dest + "/blocked<P><P>Unable to save Extracted File!<P><P>"), std::string::npos);
    EXPECT_NE(boxes[0].text.find("  Bytes Free: <T>"), std::string::npos);
    // The record's data length, although nothing of it could be written.
    EXPECT_NE(boxes[0].text.find("  Data Size: <T>3000 Bytes<P>"), std::string::npos) << boxes[0].text;
    // A failure on one file does not stop the files after it.
    EXPECT_EQ(ReadFile(dest + "/fine"), "y");

    // A link planted under a name is never followed.
    mkpackage::Package q = p;
    q.items = {mkpackage::FileItem(MakeFile("fine2", "y"))};
    // A second run without resetting the error count: the refused link adds a third error and no
    // new box.
    Unpack(mkpackage::WritePackage(q, dir.file("setup2")).front(), dest);
    EXPECT_FALSE(StatOf(dir.file("target")).exists);
    EXPECT_EQ(UnPack::ExtractSaveErrors(), 3);
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(UnPackTest, NextVolumesArePromptedForAndFoundOnRemovableMedia)
{
    mkpackage::Package p;
    p.stub = ElfStub();
    p.langData = "*";
    p.auList = "|";
    // Each BreakItem starts a new volume. part.dat appears in volumes 2 and 3, and its two records
    // are joined into one file.
    p.items = {mkpackage::FileItem(MakeFile("engine* /S", "#!/bin/sh\n")), mkpackage::BreakItem(),
               mkpackage::FileItem(MakeFile("part.dat", "one")), mkpackage::BreakItem(),
               mkpackage::FileItem(MakeFile("part.dat", "two"))};
    const auto volumes = mkpackage::WritePackage(p, dir.file("setup.exe.001"));
    ASSERT_EQ(volumes.size(), 3u);
    EXPECT_EQ(volumes[1], dir.file("setup.exe.002"));

    // All present, forced prompt: one prompt per later volume.
    Run r = Unpack(volumes[0], dir.file("forced"), "", true);
    EXPECT_EQ(r.result.outcome, UnpackOutcome::Completed);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[0].text.find("Insert disk 2"), std::string::npos) << boxes[0].text;
    EXPECT_NE(boxes[1].text.find("Insert disk 3"), std::string::npos) << boxes[1].text;
    EXPECT_EQ(ReadFile(dir.file("forced/part.dat")), "onetwo");
    EXPECT_EQ(r.runRecord, "engine* /S");

    // Volume 3 missing: the first OK brings it.
    fs::rename(volumes[2], dir.file("aside"));
    boxes.clear();
    // The OK answer comes after the missing volume is put back, so the retry finds it.
    onBox = [&](const std::string&) {
        fs::rename(dir.file("aside"), volumes[2]);
        return Utils::IDOK;
    };
    r = Unpack(volumes[0], dir.file("prompted"));
    EXPECT_EQ(r.result.outcome, UnpackOutcome::Completed);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(ReadFile(dir.file("prompted/part.dat")), "onetwo");

    // Cancel: no run record, the state as it stood.
    fs::rename(volumes[2], dir.file("aside"));
    boxes.clear();
    onBox = [](const std::string&) { return Utils::IDCANCEL; };
    r = Unpack(volumes[0], dir.file("cancelled"));
    EXPECT_EQ(r.result.outcome, UnpackOutcome::Cancelled);
    EXPECT_EQ(r.runRecord, "");
    // The first volume's checksum was good, so the check flag is true even though extraction was
    // cancelled.
    EXPECT_TRUE(r.crc);
    EXPECT_EQ(boxes.size(), 1u);

    // On a mounted disc: found there without a prompt.
    const std::string media = dir.file("media/DISC2");
    fs::create_directories(media);
    fs::rename(dir.file("aside"), media + "/setup.exe.003");
    // Two mountinfo lines: the root, and the media folder as a read-only iso9660 mount, where the
    // unpacker finds setup.exe.003.
    files::SetMountInfoSource([&] {
        return "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n40 1 11:0 / " + media + " ro - iso9660 /dev/sr0 ro\n";
    });
    boxes.clear();
    r = Unpack(volumes[0], dir.file("media-out"));
    EXPECT_EQ(r.result.outcome, UnpackOutcome::Completed) << r.result.detail;
    EXPECT_TRUE(boxes.empty());
    // Volume 3 was found on the media, so the data is complete without a prompt.
    EXPECT_EQ(ReadFile(dir.file("media-out/part.dat")), "onetwo");
}

TEST_F(UnPackTest, ThePromptForAMissingVolumeFirstEjectsTheDiscItsPathIsOn)
{
    // The stub's debug output, read by a viewer in this process.
    platform::wnd::LinkedWindow viewer;
    ASSERT_TRUE(viewer.Register(KDebug::kViewerClass));
    std::vector<std::string> lines;
    // Only debug lines that start with EjectCD are collected.
    viewer.OnMessage = [&](const platform::wnd::WindowMessage& m) {
        if (m.msg == KDebug::DebugMessageId() && m.payload.rfind("EjectCD", 0) == 0)
            lines.push_back(m.payload);
        return 0;
    };
    // The package lies on a disc (whose device cannot be opened here); volume 2 is not there.
    const std::string disc = dir.file("disc");
    fs::create_directories(disc);
    // The device named for the disc does not exist, so the eject attempts report -1.
    files::SetMountInfoSource([&] {
        return "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n40 1 11:0 / " + disc + " ro - iso9660 /dev/sr-none ro\n";
    });
    mkpackage::Package p;
    p.stub = ElfStub();
    p.langData = "*";
    p.auList = "|";
    p.items = {mkpackage::FileItem(MakeFile("engine* /S", "#!/bin/sh\n")), mkpackage::BreakItem(),
               mkpackage::FileItem(MakeFile("b", "2"))};
    const auto volumes = mkpackage::WritePackage(p, disc + "/setup");
    fs::remove(volumes[1]);
    onBox = [](const std::string&) { return Utils::IDCANCEL; };
    const Run r = Unpack(volumes[0], dir.file("out"));
    EXPECT_EQ(r.result.outcome, UnpackOutcome::Cancelled);
    EXPECT_EQ(boxes.size(), 1u);
    // One prompt, and two EjectCD trace lines naming the disc's device.
    EXPECT_EQ(lines, (std::vector<std::string>{"EjectCD-2: /dev/sr-none -1\n", "EjectCD-3: /dev/sr-none -1\n"}));
}

TEST_F(UnPackTest, AVolumeThatIsThereWithoutItsTrailerEndsTheExtraction)
{
    mkpackage::Package p;
    p.stub = ElfStub();
    p.langData = "*";
    p.auList = "|";
    p.items = {mkpackage::FileItem(MakeFile("engine* /S", "#!/bin/sh\n")), mkpackage::BreakItem(),
               mkpackage::FileItem(MakeFile("b", TextBytes(60000), 0, mkpackage::Storage::Stored)),
               mkpackage::BreakItem(), mkpackage::FileItem(MakeFile("c", "3"))};
    struct Case {
        const char* name;
        std::function<void(mkpackage::Package&)> tweak;
        size_t cut;  // bytes cut from the end of volume 2
    } cases[] = {
        {"bad magic, more volumes flag", [](auto& q) { q.tweaks[1].magic = 0; q.tweaks[1].flags = 0x02; }, 0},
        {"bad magic, no more volumes flag", [](auto& q) { q.tweaks[1].magic = 0; q.tweaks[1].flags = 0; }, 0},
        {"cut by 1", [](auto&) {}, 1},
        {"cut by 21", [](auto&) {}, 21},
        {"cut into the records", [](auto&) {}, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        mkpackage::Package q = p;
        q.tweaks.resize(2);
        c.tweak(q);
        const std::string folder = dir.file(c.name);
        fs::create_directories(folder);
        const auto volumes = mkpackage::WritePackage(q, folder + "/setup");
        ASSERT_EQ(volumes.size(), 3u);
        const std::string second = ReadFile(volumes[1]);
        ASSERT_GT(second.size(), 51200u);  // no checksum guards it
        // Bytes are cut from the end of volume 2 only.
        WriteFile(volumes[1], second.substr(0, second.size() - c.cut));
        const Run r = Unpack(volumes[0], folder + "/out");
        EXPECT_EQ(r.result.outcome, UnpackOutcome::Damaged) << r.result.detail;
        EXPECT_FALSE(r.crc);
        EXPECT_EQ(r.runRecord, "");
        // The detail names the damaged volume.
        EXPECT_NE(r.result.detail.find("setup.002"), std::string::npos) << r.result.detail;
        EXPECT_TRUE(boxes.empty());  // it is there: no prompt
        // Extraction stops at the damaged volume, so c from volume 3 is never written.
        EXPECT_FALSE(StatOf(folder + "/out/c").exists);
    }

    // A first volume without the magic is no package, whatever its flags say: no next
    // volume is looked for.
    boxes.clear();
    mkpackage::Package q = p;
    q.tweaks.resize(1);
    q.tweaks[0].magic = 0;
    q.tweaks[0].flags = 0x02;
    const auto volumes = mkpackage::WritePackage(q, dir.file("first"));
    // Volume 2 is removed and every box would cancel. Since no box appears, no volume was looked
    // for.
    fs::remove(volumes[1]);
    onBox = [](const std::string&) { return Utils::IDCANCEL; };
    const Run r = Unpack(volumes[0], dir.file("first-out"));
    // Zero magic on the first volume gives NoPackage, not Damaged.
    EXPECT_EQ(r.result.outcome, UnpackOutcome::NoPackage) << r.result.detail;
    EXPECT_FALSE(r.crc);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(UnPackTest, AgentCopiesKeepTheStubAndMarkTheTrailer)
{
    struct Case {
        const char* name;
        std::string stub;
        bool pe;
    } cases[] = {{"elf", ReadFile("/bin/true"), false}, {"pe", mkpackage::FakePEStub(4096), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mkpackage::Package p;
        p.stub = c.stub;
        p.headerCount = 3;
        p.langData = mkpackage::LangBlock({{"English", {"s0=Demo"}}});
        p.auList = mkpackage::AgentList("https://u.example.invalid", "app.upd.info", "agent", "tag", false);
        p.webList = "|";
        p.makeAgent = 1;
        p.flags = 0x08;
        p.items.push_back(mkpackage::FileItem(MakeFile("file.txt", TextBytes(3000))));
        const std::string package = mkpackage::WritePackage(p, dir.file(std::string(c.name) + ".bin")).front();
        const std::string dest = dir.file(std::string(c.name) + "-out");
        // The agent argument names the agent copy that is written into dest.
        const Run r = Unpack(package, dest, "agent");
        EXPECT_EQ(r.result.outcome, UnpackOutcome::Completed);

        const std::string original = ReadFile(package);
        const std::string copy = ReadFile(dest + "/agent");
        const TGFileInfo source(package), agent(dest + "/agent");
        // The copy keeps the stub, 12 further bytes and the three header blocks, followed by a new
        // 74-byte trailer; the file records are left out.
        const size_t headerEnd = c.stub.size() + 12 + p.langData.size() + p.auList.size() + p.webList.size();
        ASSERT_EQ(copy.size(), headerEnd + 74);
        std::string expectedImage = original.substr(0, headerEnd);
        // For a PE stub, the copy has four zero bytes at offset 252.
        if (c.pe)
            std::memset(expectedImage.data() + 252, 0, 4);
        EXPECT_EQ(copy.substr(0, headerEnd), expectedImage);
        EXPECT_TRUE(agent.IsAgent());
        EXPECT_TRUE(agent.MakeAgent());
        EXPECT_TRUE(agent.ShowSecondBar());
        EXPECT_EQ(agent.LangData, source.LangData);
        EXPECT_EQ(agent.AUList, source.AUList);
        EXPECT_EQ(agent.WebList, source.WebList);
        // The copy's trailer reads back as 74 bytes, and the copy carries the same header blocks
        // as the source.
        EXPECT_EQ(agent.Trailer.TrailerSize, 74u);
        // The copy takes the package's modification time and is executable.
        EXPECT_EQ(StatOf(dest + "/agent").mtime, StatOf(package).mtime);
        EXPECT_EQ(StatOf(dest + "/agent").mode, 0700u);
        if (!c.pe) {
            EXPECT_EQ(copy.substr(248, 12), original.substr(248, 12));
            // The child runs the copy and exits with 99 if exec fails, so only a copy that runs
            // and exits with 0 passes.
            const pid_t pid = ::fork();
            if (pid == 0) {
                const std::string path = dest + "/agent";
                ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
                ::_exit(99);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
    }
}

TEST(UnPackHelpers, NamesOfVolumesAndFiles)
{
    // A trailing .001 is replaced, and any other name gets the number appended. Numbers take three
    // digits; 1000 takes four.
    const std::pair<std::pair<const char*, int>, const char*> volumes[] = {
        {{"setup.exe", 2}, "setup.exe.002"}, {{"setup.exe.001", 2}, "setup.exe.002"},
        {{"setup.exe.001", 1}, "setup.exe.001"}, {{"a.001x", 3}, "a.001x.003"}, {{"d/s.001", 1000}, "d/s.1000"}};
    for (const auto& [in, out] : volumes)
        EXPECT_EQ(UnPack::VolumeFileName(in.first, in.second), out) << in.first;

    // Backslashes become slashes. Dots or a colon inside a name are accepted, unlike the bare ..
    // and the drive prefixes refused in NamesThatLeaveTheFolderAreRefusedWithOneBox.
    const std::pair<const char*, const char*> names[] = {{"a", "a"}, {"a\\b/c", "a/b/c"}, {"..a", "..a"},
                                                         {"a..", "a.."}, {"ab:c", "ab:c"}};
    for (const auto& [in, out] : names) {
        std::string relative;
        EXPECT_TRUE(UnPack::SafeRelativeName(in, relative)) << in;
        EXPECT_EQ(relative, out);
    }
}

TEST(UnPackHelpers, RunRecordsSplitIntoEngineAndSwitches)
{
    struct Case {
        const char* record;
        const char* engine;
        const char* switches;
    } cases[] = {{"engine* /S /LANG=1", "engine", "/S /LANG=1"}, {"engine*", "engine", ""},
                 {" setup.bin ", "setup.bin", ""}, {"a*b*c", "a", "b*c"}, {"", "", ""}};
    for (const Case& c : cases) {
        const TRunRecord r = ParseRunRecord(c.record);
        EXPECT_EQ(r.EngineName, c.engine) << c.record;
        EXPECT_EQ(r.Switches, c.switches) << c.record;
    }
}

TEST(UnPackHelpers, ReadChunkedStopsAtTheEndOfTheFile)
{
    TempDir dir;
    WriteFile(dir.file("f"), std::string(200000, 'q'));
    const int fd = ::open(dir.file("f").c_str(), O_RDONLY);
    std::string buffer(150000, '\0');
    // ReadChunked returns the full count when that many bytes remain.
    EXPECT_EQ(ReadChunked(fd, buffer, 150000), 150000);
    EXPECT_EQ(buffer, std::string(150000, 'q'));
    std::string rest(100000, '\0');
    // Only 50000 of the 200000 bytes are left, fewer than asked, which gives -1. A request of 0
    // gives 0.
    EXPECT_EQ(ReadChunked(fd, rest, 100000), -1);
    EXPECT_EQ(ReadChunked(fd, rest, 0), 0);
    ::close(fd);
}
