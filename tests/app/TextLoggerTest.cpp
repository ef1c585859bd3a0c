/*
 * Tests TTextLogger's file handling: opening by name, timestamped lines, the record-count line
 * written when a log stops, record limits with roll-over to uniquely named files, the
 * save-and-confirm flow of Start, setter validation and write failures. FakeClock installs a fixed
 * "now" for the dated names and timestamps and removes it on destruction, so a test must hold one
 * for as long as it logs. Count builds the closing line that every stopped file ends with.
 */
#include "app/TextLogger.h"

#include "TestSupport.h"
#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;

// A clock the test moves by hand.
struct FakeClock {
    platform::TDateTime now = platform::EncodeDateTime(2026, 12, 13, 18, 45, 7, 250);  // a Sunday
    // Captures this, so the clock must outlive any logging that reads the time; the destructor
    // clears the source again.
    FakeClock() { platform::SetNowSource([this] { return now; }); }
    ~FakeClock() { platform::SetNowSource({}); }
};

std::string Count(int n) { return "Total Number of Log Records = " + std::to_string(n) + "\r\n"; }

TEST(TextLogger, RecordsTimeStampsAndClosingLine)
{
    FakeClock clock;
    testsupport::TempDir dir;
    TTextLogger log;
    log.TimeStamp = true;
    log.OpenFile(dir.file("raw.dat"));  // the extension is the format's
    ASSERT_TRUE(log.Active);
    // The raw format forces .txt whatever extension is given; the processed format below forces
    // .csv.
    EXPECT_EQ(log.FileName, dir.file("raw.txt"));
    // LogPath becomes the file's folder, with a trailing slash.
    EXPECT_EQ(log.LogPath, dir.path() + "/");
    log.AddLine("A12.3M\r\n");  // a raw line keeps its own line end
    // A line without its own ending gets CR LF added, and every line gets the time prefix
    // HH:MM:SS.mmm.
    log.AddLine("12.345,12.300,20,0,20,C");
    EXPECT_EQ(log.RecordCount, 2);
    log.Stop();
    EXPECT_FALSE(log.Active);
    // Stop appends Count(2) and resets the count to zero.
    EXPECT_EQ(log.RecordCount, 0);
    EXPECT_EQ(ReadFile(dir.file("raw.txt")),
              "18:45:07.250,A12.3M\r\n18:45:07.250,12.345,12.300,20,0,20,C\r\n" + Count(2));
    const std::string closed = ReadFile(dir.file("raw.txt"));
    log.Stop();  // nothing open: nothing written
    EXPECT_EQ(ReadFile(dir.file("raw.txt")), closed);

    log.Format = lfProcessed;
    log.TimeStamp = false;
    // The header is written before any record and does not count as one.
    log.Header = "\"H\"";
    log.OpenFile(dir.file("proc"));
    log.AddLine("1.000,1.000,20,0,20");
    log.Stop();
    EXPECT_EQ(ReadFile(dir.file("proc.csv")), "\"H\"\r\n1.000,1.000,20,0,20\r\n" + Count(1));

    // A folder that does not exist opens nothing and reports nothing.
    log.OpenFile(dir.file("missing/x"));
    EXPECT_FALSE(log.Active);
}

TEST(TextLogger, LimitRollsOverToUniqueNamesOrEndsTheLog)
{
    FakeClock clock;
    for (bool rollOver : {true, false}) {
        SCOPED_TRACE(rollOver);
        testsupport::TempDir dir;
        TTextLogger log;
        log.Header = "head";
        log.MaxLogRecs = 1000;
        log.ContinueLog = rollOver;
        // The operator's own file carries the same dated name a roll-over would take.
        const std::string first = dir.path() + "/" + TTextLogger::DatedName(clock.now) + ".txt";
        EXPECT_EQ(TTextLogger::DatedName(clock.now), "Sun_13_Dec_18_45");
        log.OpenFile(first);
        // 2001 lines against a limit of 1000: with roll-over, records 1 to 1000, 1001 to 2000 and
        // 2001 land in three separate files.
        for (int i = 1; i <= 2001; ++i)
            log.AddLine("r" + std::to_string(i));
        const std::string firstText = ReadFile(first);
        EXPECT_EQ(firstText.substr(0, 6), "head\r\n");
        EXPECT_NE(firstText.find("r1000\r\n" + Count(1000)), std::string::npos);
        // Record 1001 never reaches the first file, because reaching the limit closes it with its
        // count line before that write.
        EXPECT_EQ(firstText.find("r1001"), std::string::npos);
        if (rollOver) {
            // Two roll-overs in one minute: neither replaces an earlier file.
            const std::string second = dir.path() + "/Sun_13_Dec_18_45_2.txt";
            const std::string third = dir.path() + "/Sun_13_Dec_18_45_3.txt";
            EXPECT_EQ(ReadFile(second).substr(0, 13), "head\r\nr1001\r\n");
            EXPECT_NE(ReadFile(second).find("r2000\r\n" + Count(1000)), std::string::npos);
            // The third file stays open with one record until Stop writes its count line.
            EXPECT_EQ(log.FileName, third);
            EXPECT_EQ(log.RecordCount, 1);
            log.Stop();
            EXPECT_EQ(ReadFile(third), "head\r\nr2001\r\n" + Count(1));
        } else {
            EXPECT_FALSE(log.Active);
            // Without roll-over, reaching the limit ends logging and no second file is made.
            EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
        }
    }
}

TEST(TextLogger, StartAsksForTheNameReallyWritten)
{
    FakeClock clock;
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.file("log.txt"), "keep me");
    TTextLogger log;
    log.LogPath = dir.path() + "/";
    app::LogSaveRequest seen;
    std::optional<std::string> answer;
    std::vector<std::string> asked;
    bool replace = false;
    // ChooseFile stands in for the save dialog and keeps the request it receives, so the title,
    // name, filter and folder can be checked; nullopt means cancelled.
    log.ChooseFile = [&](const app::LogSaveRequest& r) {
        seen = r;
        return answer;
    };
    // Asked only when the name actually written differs from the one chosen and that file already
    // exists.
    log.ConfirmReplace = [&](const std::string& name) {
        asked.push_back(name);
        return replace;
    };

    log.Start();  // cancelled
    EXPECT_FALSE(log.Active);
    EXPECT_EQ(seen.title, "Log On");
    // The suggested name is the fake clock's dated name plus .txt.
    EXPECT_EQ(seen.suggestedName, "Sun_13_Dec_18_45.txt");
    EXPECT_EQ(seen.filter, "Text file (*.txt)|*.txt");
    EXPECT_EQ(seen.defaultExtension, "txt");
    EXPECT_EQ(seen.folder, dir.path() + "/");

    answer = dir.file("log.dat");  // would become log.txt, which exists
    log.Start();
    EXPECT_EQ(asked, std::vector<std::string>{dir.file("log.txt")});
    EXPECT_FALSE(log.Active);
    // Refusing leaves the existing file untouched and the log closed.
    EXPECT_EQ(ReadFile(dir.file("log.txt")), "keep me");

    replace = true;
    log.Start();
    EXPECT_TRUE(log.Active);
    log.Stop();
    // Replacing truncates the file, so the stopped empty log holds only Count(0).
    EXPECT_EQ(ReadFile(dir.file("log.txt")), Count(0));

    answer = dir.file("log.txt");  // the dialog itself asked about this one
    asked.clear();
    log.Start();
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(log.Active);
}

TEST(TextLogger, SettersKeepOnlyValidValues)
{
    testsupport::TempDir dir;
    TTextLogger log;
    EXPECT_EQ(log.MaxLogRecs, 50000);
    EXPECT_FALSE(log.ContinueLog);
    EXPECT_EQ(log.Format, lfRaw);
    // Out-of-range values are ignored, so each row expects the value left by the row before it:
    // 50001 keeps 1000.
    for (const auto& [value, expected] : std::vector<std::pair<int, int>>{
             {999, 50000}, {1000, 1000}, {50001, 1000}, {50000, 50000}, {-1, 50000}})
    {
        log.SetMaxLogRecs(value);
        EXPECT_EQ(log.MaxLogRecs, expected) << value;
    }
    log.SetLogPath(dir.path());
    EXPECT_EQ(log.LogPath, dir.path());
    // A folder that does not exist is ignored.
    log.SetLogPath(dir.file("nope"));
    EXPECT_EQ(log.LogPath, dir.path());
}

TEST(TextLogger, WriteErrorStopsTheLogAndKeepsWhatWasWritten)
{
    testsupport::TempDir dir;
    TTextLogger log;
    // A log on a full disk: every write fails with ENOSPC.
    ASSERT_EQ(::symlink("/dev/full", dir.file("full.txt").c_str()), 0);
    log.OpenFile(dir.file("full.txt"));
    ASSERT_TRUE(log.Active);
    // The failed write throws and also closes the log, setting the count back to zero.
    EXPECT_THROW(log.AddLine("A1.0M\r\n"), app::TextLogError);
    EXPECT_FALSE(log.Active);
    EXPECT_EQ(log.RecordCount, 0);
    log.AddLine("later");  // nothing open: ignored

    // Closing fails only on the closing line; the destructor reports and never throws.
    testsupport::ReportedErrors().clear();
    {
        TTextLogger other;
        other.Header = "h";
        // With a header set, the write made during OpenFile fails, so opening itself throws and
        // leaves the logger closed.
        EXPECT_THROW(other.OpenFile(dir.file("full.txt")), app::TextLogError);
        EXPECT_FALSE(other.Active);
    }
    // Because `other` was already closed when it was destroyed, it had no count line to write and
    // reported nothing.
    EXPECT_TRUE(testsupport::ReportedErrors().empty());
}

}  // namespace
