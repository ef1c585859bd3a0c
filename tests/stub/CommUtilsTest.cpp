/*
 * Checks the stub's download helpers offline: spotting an HTML error page in data or a file, the
 * error text built from it, SHA-256 file digests, and TBytesRate's window of chunk samples, which
 * gives rate and progress texts. RateFixture replaces the performance clock with now, in
 * milliseconds, so each rate can be traced by hand.
 */
#include "stub/CommUtils.h"

#include "stub/utils/UtilsPump.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(CommUtils, ErrorPageRecognition)
{
    // The padded cases put the title at the 1,000-character edge. After 980 spaces "</title>" ends
    // at 998 and is seen. After 990 it begins at 1,000 and is cut off. After 995 even "404" starts
    // at 1,002.
    const struct {
        std::string data;
        bool page;
    } cases[] = {
        {"<html>\r\n<head><title>404 Not Found</title></head>", true},
        {"<!DOCTYPE html><html lang=en><head><title>404</title>", true},  // a title holding 404
        {"<HTML><HEAD><TITLE>Welcome</TITLE>", true},                      // any complete head
        {"<html><head><title>Welcome</title></head>", true},
        {"<html lang=en><head><title>Oops</title>", false},                // no "<HTML>" as such
        {"[Update]\r\nVersion=1.2\r\nFile=app.bin\r\n", false},
        {"<title>Error</title> 404", false},                                // 404 after the title
        {"<head><title>x</title></head><html>", false},                     // head before html
        {std::string(995, ' ') + "<title>404</title>", false},              // beyond the first 1,000
        {std::string(990, ' ') + "<title>404</title>", false},              // "</title>" cut at 1,000
        {std::string(980, ' ') + "<title>404</title>", true},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommUtils::IsHtmlErrorPage("", c.data), c.page) << c.data;
}

TEST(CommUtils, AFileTakesThePlaceOfTheData)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.file("page.html"), "<html><head><title>404</title></head>");
    testsupport::WriteFile(dir.file("setup.bin"), "PK\x03\x04 binary");
    // An existing file is judged by its contents and the data argument is ignored, whichever way
    // the two disagree.
    EXPECT_TRUE(CommUtils::IsHtmlErrorPage(dir.file("page.html"), "[ini]"));
    EXPECT_FALSE(CommUtils::IsHtmlErrorPage(dir.file("setup.bin"), "<html><head><title>404</title>"));
    // A missing file leaves the data as it is.
    EXPECT_TRUE(CommUtils::IsHtmlErrorPage(dir.file("missing"), "<html><head><title>404</title>"));

    std::string text;
    // A page gives the 404 text with the URL. Any other content gives back the fallback argument,
    // so an empty fallback gives an empty text.
    CommUtils::GetDownloadErrorText(dir.file("page.html"), "", "http://h/setup.bin", "Bad Secret Token!", text);
    EXPECT_EQ(text, "<B>404 File Not Found...</B><P><P>URL:  http://h/setup.bin.<P><P>Please make sure the file "
                    "is available and access is allowed to this file.");
    CommUtils::GetDownloadErrorText(dir.file("setup.bin"), "", "http://h/setup.bin", "Bad Secret Token!", text);
    EXPECT_EQ(text, "Bad Secret Token!");
    CommUtils::GetDownloadErrorText("", "[ini]", "http://h/a.info", "", text);
    EXPECT_EQ(text, "");
}

TEST(CommUtils, FileDigests)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.file("abc"), "abc");
    testsupport::WriteFile(dir.file("empty"), "");
    EXPECT_EQ(CommUtils::FileSha256Hex(dir.file("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(CommUtils::FileSha256Hex(dir.file("empty")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // A missing file and a folder both give an empty digest.
    EXPECT_EQ(CommUtils::FileSha256Hex(dir.file("missing")), "");
    EXPECT_EQ(CommUtils::FileSha256Hex(dir.path()), "");
}

class RateFixture : public ::testing::Test {
protected:
    void SetUp() override { Utils::SetPerfTimeSource([this] { return now; }); }
    void TearDown() override { Utils::SetPerfTimeSource({}); }
    int64_t now = 1000;
};

TEST_F(RateFixture, WindowsShiftAndGiveSpanOrSum)
{
    TBytesRate rate(false, false);
    uint32_t window[TBytesRate::kSlots] = {};
    // The window has five slots that shift left and start at zero. Mode 0 gives newest minus
    // oldest (10 − 0, then 110 − 30 = 80). Mode 1 gives the sum of all slots but the oldest:
    // [0,0,0,10,30] gives 40, and [50,70,90,110,0] gives 270.
    EXPECT_EQ(rate.PushSample(window, 10, 0), 10u);
    EXPECT_EQ(rate.PushSample(window, 30, 1), 40u);
    for (uint32_t v : {50u, 70u, 90u})
        rate.PushSample(window, v, 1);
    EXPECT_EQ(rate.PushSample(window, 110, 0), 80u);  // 10 fell out: the oldest left is 30
    EXPECT_EQ(window[0], 30u);
    EXPECT_EQ(rate.PushSample(window, 0, 1), 70u + 90u + 110u);
}

TEST_F(RateFixture, RateAppearsAfterFiveChunksAndHoldsForHalfASecond)
{
    TBytesRate rate(false, false);
    std::string text;
    // The sum leaves out the oldest sample, so five chunks at ticks 1000..1400 count 4 × 1,024
    // bytes over 400 ms, which is 10 KB per second.
    for (int i = 0; i < 4; ++i) {
        rate.GetRateText(1024, text);
        EXPECT_EQ(text, "") << "chunk " << i;
        now += 100;
    }
    rate.GetRateText(1024, text);  // ticks 1000..1400: 4 KB over 0.4 s
    EXPECT_EQ(text, "10.00");
    now += 300;
    rate.GetRateText(8192, text);
    EXPECT_EQ(text, "10.00");  // 300 ms after the last computation: unchanged
    now += 300;
    rate.GetRateText(8192, text);  // ticks 1200..2000 = 0.8 s; 1024 * 2 + 8192 * 2 bytes
    EXPECT_EQ(text, "22.50");

    rate.Reset();
    EXPECT_EQ(rate.RateText, "");
    EXPECT_EQ(rate.LastRateTick, 0u);
}

TEST_F(RateFixture, ProgressTexts)
{
    std::string text;
    TBytesRate bytes(false, false);
    bytes.GetProgressText(5000, 1000, 1000, text);
    EXPECT_EQ(text, "1000/5000 BytesArr");

    TBytesRate kb(true, false);
    // The fifth call, at 1800, adds the rate: four chunks of 8,192 bytes (32 KB) over 800 ms is 40
    // KB per second. Sizes are divided by 1,024, so 2,000,000 reads 1,953.1.
    for (int i = 0; i < 4; ++i, now += 200)
        kb.GetProgressText(2000000, 1048576, 8192, text);
    EXPECT_EQ(text, "1,024.0/1,953.1 KB");
    kb.GetProgressText(2000000, 1048576, 8192, text);
    EXPECT_EQ(text, "1,024.0/1,953.1 KB   -   40.00 KB/Sec");

    TBytesRate mb(true, true);
    mb.GetProgressText(0xFFFFFFFFu, 3 * 1048576, 8192, text);
    EXPECT_EQ(text, "3.0/4,096.0 MB");
}

}  // namespace
