/*
 * Drives InetHTTP's downloads against a local HttpTestServer. It covers chunk sizes and progress
 * reports, and the numbered part file that becomes the target only when complete. It also covers
 * removal of old parts, abort, the ping-then-GET request pair, which schemes and redirects are
 * followed, and the texts that failures end with. Download wraps HTTP_DownloadFile in file mode (a
 * name inside the temp folder) or data mode (an empty name, with the result in data). TearDown
 * puts back the abort flag, the time-out, library availability, the network check and the open
 * hook; these are global and would otherwise carry into the next test.
 */
#include "stub/InetHTTP.h"

#include "stub/CommUtils.h"
#include "platform/NetworkState.h"

#include "HttpTestServer.h"
#include "TestSupport.h"

#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using namespace InetHTTP;
using testsupport::HttpTestServer;

namespace {

// Each letter depends only on its index, so Bytes(600) is exactly the first 600 bytes of
// Bytes(1000) and a cut download can be compared with a prefix. For example, i = 0 gives 'A' and i
// = 1 gives 'H'.
std::string Bytes(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = char('A' + (i * 7 + i / 251) % 26);
    return s;
}

// Lists files and folders alike, so the tests see the parts, leftovers and links that a download
// left behind.
std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// What a download reported to its progress object.
struct Recorder {
    int64_t startPosition = -1, startMaximum = -1;
    std::string caption;
    std::vector<std::string> steps;
    std::function<void()> onStep;
    TProgBar bar{nullptr};
    Recorder()
    {
        // Start records the position and maximum, caption records the file name, and each step
        // records its progress text. onStep lets a test act between chunks.
        bar.OnEvent = [this](TProgBar*, int event, int value, int value2, const std::string& text) {
            if (event == TProgBar::kEventStart) {
                startPosition = value;
                startMaximum = value2;
            } else if (event == TProgBar::kEventCaption) {
                caption = text;
            } else if (event == TProgBar::kEventStep) {
                steps.push_back(text);
                if (onStep)
                    onStep();
            }
        };
    }
};

class InetHTTPTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        SetDownloadAbort(false);
        SetTimeoutOverride(0);
        SetInternetLibraryAvailable(true);
        platform::SetNetworkConnectedCheck({});
        stub::HttpRequest::SetOpenHook({});
    }

    // Downloads into dir/<name> (file mode) or into `data` (empty name).
    std::string Download(const std::string& url, const std::string& name, Recorder* recorder = nullptr,
                         QWidget* window = nullptr)
    {
        std::string error;
        HTTP_DownloadFile(window, url, name.empty() ? "" : dir.file(name), data, recorder ? &recorder->bar : nullptr,
                          error);
        return error;
    }

    HttpTestServer server;
    testsupport::TempDir dir;
    std::string data;
};

TEST_F(InetHTTPTest, ChunksAreATenthOfTheFileUpTo8K)
{
    const struct {
        size_t size;
        size_t steps;
        int64_t maximum;
        std::string firstStep;
    } cases[] = {
        {100, 10, 11, "10/100 BytesArr"},
        {50000, 10, 11, "5000/50000 BytesArr"},
        {8, 8, 9, "1/8 BytesArr"},
        {1000000, 123, 124, "8.0/976.6 KB"},
    };
    // A chunk is a tenth of the size, at least 1 byte and at most 8,192, and the maximum is one
    // more than the step count. So 100 bytes go in 10 steps of 10, and 8 bytes in 8 steps of 1.
    // 1,000,000 bytes take 123 steps (122 of 8,192 plus the rest), shown in KB.
    for (const auto& c : cases) {
        const std::string body = Bytes(c.size);
        server.Serve("/f.bin", {.body = body});
        Recorder rec;
        QWidget window;
        EXPECT_EQ(Download(server.HostPort() + "/f.bin", "f.bin", &rec, &window), "") << c.size;
        EXPECT_EQ(testsupport::ReadFile(dir.file("f.bin")), body) << c.size;
        EXPECT_EQ(Names(dir.path()), std::set<std::string>{"f.bin"}) << c.size;
        EXPECT_EQ(rec.startPosition, 1);
        EXPECT_EQ(rec.startMaximum, c.maximum) << c.size;
        EXPECT_EQ(rec.caption, "f.bin");
        ASSERT_EQ(rec.steps.size(), c.steps) << c.size;
        EXPECT_EQ(rec.steps.front().substr(0, c.firstStep.size()), c.firstStep) << c.size;
        // The window handed to the download ends up shown.
        EXPECT_TRUE(window.isVisible());
    }
}

TEST_F(InetHTTPTest, WhatIsLeftWhenTheServerDoesNotDeliverTheAnnouncedFile)
{
    server.Serve("/empty", {.body = ""});
    EXPECT_EQ(Download(server.Url("/empty"), "t"), server.Url("/empty") + " --- File Not Found !");
    EXPECT_TRUE(Names(dir.path()).empty());

    // Ends early: the server closes after 600 of 1,000 bytes. Not an error, but no target.
    server.Serve("/short", {.body = Bytes(1000), .closeAfter = 600});
    EXPECT_EQ(Download(server.Url("/short"), "t"), "");
    // The part file is the target name plus the announced size. It becomes the target only when
    // every announced byte has arrived, so here it keeps the 600 that came.
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"t.1000"});
    EXPECT_EQ(testsupport::ReadFile(dir.file("t.1000")), Bytes(600));

    // No Content-Length: the size counts as 4,294,967,295, so a file download never completes,
    // while a text download receives everything.
    const std::string body = Bytes(20000);
    server.Serve("/nolength", {.body = body, .sendContentLength = false});
    Recorder rec;
    EXPECT_EQ(Download(server.Url("/nolength"), "u", &rec), "");
    EXPECT_EQ(testsupport::ReadFile(dir.file("u.4294967295")), body);
    EXPECT_FALSE(std::filesystem::exists(dir.file("u")));
    EXPECT_EQ(rec.steps.front().substr(0, 16), "0.0/4,096.0 MB");
    EXPECT_EQ(Download(server.Url("/nolength"), ""), "");
    EXPECT_EQ(data, body);
}

TEST_F(InetHTTPTest, PartFileIsNamedAfterSizeAndDate)
{
    server.Serve("/dated", {.body = Bytes(100), .lastModified = "Tue, 05 Mar 2024 13:45:10 GMT", .closeAfter = 50});
    auto request = HTTP_OpenGet(InternetOpen("HTTP_Connect_3"), server.Url("/dated"));
    ASSERT_TRUE(request);
    // With a Last-Modified date, the part suffix is that value plus the size: 1,483,042,213 + 100
    // = 1,483,042,313.
    EXPECT_EQ(HTTP_GetLastModified(*request), 1483042213);
    EXPECT_EQ(HTTP_GetContentLength(*request), 100);
    request.reset();
    EXPECT_EQ(Download(server.Url("/dated"), "target"), "");
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"target.1483042313"});
}

TEST_F(InetHTTPTest, ANewDownloadClearsOldPartsAndTheOldTargetOnly)
{
    server.Serve("/short", {.body = Bytes(1000), .closeAfter = 600});
    EXPECT_EQ(Download(server.Url("/short"), "app"), "");
    for (const char* name : {"app", "app.original", "app.upd.info", "app.12x", "app.7"})
        testsupport::WriteFile(dir.file(name), "keep?");
    std::filesystem::create_directory(dir.file("app.8"));
    server.Serve("/app", {.body = Bytes(300)});
    // Before writing, files named after the target with an all-digit suffix are removed (the old
    // part app.1000, and app.7), and the target itself is replaced. app.12x, app.original and the
    // folder app.8 stay.
    EXPECT_EQ(Download(server.Url("/app"), "app"), "");
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"app", "app.original", "app.upd.info", "app.12x", "app.8"}));
    EXPECT_EQ(testsupport::ReadFile(dir.file("app")), Bytes(300));
    EXPECT_EQ(testsupport::ReadFile(dir.file("app.original")), "keep?");

    // A link planted under a part name is removed, never written through.
    testsupport::TempDir other;
    testsupport::WriteFile(other.file("victim"), "mine");
    // app.300 is exactly the part name of the 300-byte download, so the planted link sits where
    // the data would be written.
    std::filesystem::create_symlink(other.file("victim"), dir.file("app.300"));
    EXPECT_EQ(Download(server.Url("/app"), "app"), "");
    EXPECT_EQ(testsupport::ReadFile(other.file("victim")), "mine");
    EXPECT_FALSE(std::filesystem::is_symlink(dir.file("app")));
    EXPECT_EQ(testsupport::ReadFile(dir.file("app")), Bytes(300));

    // The same size and date give the same part name: the old part is removed, not appended to.
    EXPECT_EQ(Download(server.Url("/short"), "same"), "");
    server.Serve("/whole", {.body = Bytes(1000)});
    EXPECT_EQ(Download(server.Url("/whole"), "same"), "");
    EXPECT_EQ(testsupport::ReadFile(dir.file("same")), Bytes(1000));
    EXPECT_FALSE(std::filesystem::exists(dir.file("same.1000")));
}

TEST_F(InetHTTPTest, AbortEndsTheDownloadAfterTheChunkAndStaysSet)
{
    server.Serve("/f", {.body = Bytes(100)});
    Recorder rec;
    rec.onStep = [&rec] {
        if (rec.steps.size() == 2)
            SetDownloadAbort(true);
    };
    // Chunks are 10 bytes here. The flag set during the second step stops the read after that
    // chunk, leaving 20 bytes in the part and no target.
    EXPECT_EQ(Download(server.Url("/f"), "f", &rec), "Download Aborted");
    EXPECT_EQ(testsupport::ReadFile(dir.file("f.100")), Bytes(20));
    EXPECT_FALSE(std::filesystem::exists(dir.file("f")));

    ASSERT_TRUE(GetDownloadAbort());
    Recorder again;
    // A download does not clear the flag. The next one starts a fresh part, writes one chunk of 10
    // bytes, then stops.
    EXPECT_EQ(Download(server.Url("/f"), "f", &again), "Download Aborted");
    EXPECT_EQ(again.steps.size(), 1u);
    EXPECT_EQ(testsupport::ReadFile(dir.file("f.100")), Bytes(10));
}

TEST_F(InetHTTPTest, ACloseWhileWaitingForDataEndsTheDownload)
{
    // The body would take minutes; a close handled by the pump while the read waits sets the flag.
    server.Serve("/slow", {.body = Bytes(100000), .dripBytes = 10, .dripEveryMs = 100});
    // At 10 bytes per 100 ms the body would need 100 s. The timer can fire at 300 ms only because
    // the read pumps events while it waits.
    QTimer::singleShot(300, [] { SetDownloadAbort(true); });
    EXPECT_EQ(Download(server.Url("/slow"), "s"), "Download Aborted");
    EXPECT_LT(testsupport::ReadFile(dir.file("s.100000")).size(), 100000u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("s")));
}

TEST_F(InetHTTPTest, RequestsPingThenGetWithTheirAgents)
{
    server.Serve("/f", {.body = Bytes(100)});
    EXPECT_EQ(Download(server.Url("/f"), "f"), "");
    auto requests = server.Requests();
    // Each download first pings with HTTP_Connect_2, then fetches with HTTP_Connect_3 and no-cache
    // headers, so each download costs the server two requests.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].userAgent, "HTTP_Connect_2");
    EXPECT_EQ(requests[0].cacheControl, "");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].userAgent, "HTTP_Connect_3");
    EXPECT_EQ(requests[1].cacheControl, "no-cache");
    EXPECT_EQ(requests[1].pragma, "no-cache");

    // The size query reads the headers only: a body that would take minutes does not hold it up.
    server.Serve("/slow", {.body = Bytes(100000), .dripBytes = 10, .dripEveryMs = 100});
    EXPECT_EQ(HTTP_GetFileSize(server.Url("/slow")), 100000);
    // Both requests of the size query carry the ping agent, so neither of them is a download GET.
    EXPECT_EQ(server.RequestCount("/slow"), 2);
    for (const auto& r : server.Requests())
        EXPECT_TRUE(r.path != "/slow" || r.userAgent == "HTTP_Connect_2") << r.userAgent;

    // Without a scheme the size query asks nobody; a download's ping fails the same way and
    // only its GET (given "http://") reaches the server.
    EXPECT_EQ(HTTP_GetFileSize(server.HostPort() + "/f"), -1);
    EXPECT_EQ(server.RequestCount("/f"), 2);
    EXPECT_EQ(Download(server.HostPort() + "/f", "g"), "");
    EXPECT_EQ(server.RequestCount("/f"), 3);
    EXPECT_EQ(testsupport::ReadFile(dir.file("g")), Bytes(100));
}

TEST_F(InetHTTPTest, OnlyHttpAndHttpsAreSpokenAndASchemeIsNeverDoubled)
{
    std::vector<std::string> opened;
    stub::HttpRequest::SetOpenHook([&opened](const std::string& url) { opened.push_back(url); });
    const std::string hp = server.HostPort();
    const struct {
        std::string url, handedOver;
    } cases[] = {
        {hp + "/dir/file.bin", "http://" + hp + "/dir/file.bin"},
        {"HTTP://" + hp + "/dir/file.bin", "HTTP://" + hp + "/dir/file.bin"},
        {"https://127.0.0.1:1/file.bin", "https://127.0.0.1:1/file.bin"},
        {"HTTPS://127.0.0.1:1/file.bin", "HTTPS://127.0.0.1:1/file.bin"},
        {"file:///etc/passwd", ""},
        {"ftp://127.0.0.1:1/file.bin", ""},
    };
    for (const auto& c : cases) {
        opened.clear();
        HTTP_OpenGet(InternetOpen("t"), c.url);
        EXPECT_EQ(opened, c.handedOver.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.handedOver})
            << c.url;
    }

    // A redirect is followed to http, never to another scheme, and only a few times.
    server.Serve("/file.bin", {.body = "payload"});
    server.Serve("/moved", {.status = 302, .reason = "Found", .location = "/file.bin"});
    server.Serve("/to-file", {.status = 302, .reason = "Found", .location = "file:///etc/passwd"});
    server.Serve("/loop", {.status = 302, .reason = "Found", .location = "/loop"});
    EXPECT_EQ(Download(server.Url("/moved"), ""), "");
    EXPECT_EQ(data, "payload");
    EXPECT_EQ(Download(server.Url("/to-file"), "x"), "Unable to open Internet Connection: " + server.Url("/to-file"));
    EXPECT_EQ(Download(server.Url("/loop"), "x"), "Unable to open Internet Connection: " + server.Url("/loop"));
    // Each of the two downloads sends a ping and a GET, and each of those follows the loop a
    // bounded number of times, hence the limit.
    EXPECT_LE(server.RequestCount("/loop"), 2 * (stub::HttpRequest::kMaxRedirects + 1));
    EXPECT_EQ(Download("file:///etc/passwd", ""), "Unable to open Internet Connection: file:///etc/passwd");
    // A failed data download leaves data empty, and a failed file download leaves no file.
    EXPECT_EQ(data, "");
    EXPECT_TRUE(Names(dir.path()).empty());
}

TEST_F(InetHTTPTest, AnErrorPageComesThroughWithItsBody)
{
    const std::string page = "<html>\r\n<head><title>404 Not Found</title></head><body>gone</body></html>";
    server.Serve("/info", {.status = 404, .reason = "Not Found", .body = page, .contentType = "text/html"});
    // The 404 status is not an error: the page arrives as data, and only GetDownloadErrorText
    // turns it into the 404 text.
    EXPECT_EQ(Download(server.Url("/info"), ""), "");
    EXPECT_EQ(data, page);
    std::string text;
    CommUtils::GetDownloadErrorText("", data, server.Url("/info"), "", text);
    EXPECT_EQ(text.substr(0, 41), "<B>404 File Not Found...</B><P><P>URL:  h");

    EXPECT_EQ(Download(server.Url("/info"), "setup.bin"), "");
    CommUtils::GetDownloadErrorText(dir.file("setup.bin"), "", server.Url("/info"), "Bad Secret Token!", text);
    // In file mode the page is saved as setup.bin, and the file's content makes the text the 404
    // text instead of the fallback.
    EXPECT_NE(text, "Bad Secret Token!");
}

TEST_F(InetHTTPTest, FailuresEndWithTheirTexts)
{
    // A server that stops sending: the idle time-out ends the read.
    SetTimeoutOverride(1000);
    server.Serve("/hang", {.body = Bytes(100), .hang = true});
    const std::string hung = Download(server.Url("/hang"), "h");
    // The error text starts with the last path segment and ends with the cause in brackets.
    EXPECT_EQ(hung.substr(0, 33), "hang --- Error downloading file (") << hung;
    EXPECT_EQ(hung.back(), ')');

    // A text larger than the limit.
    server.Serve("/big", {.body = Bytes(kDataLimit + 1), .sendContentLength = false});
    // Without a Content-Length the data is read up to the limit. The download then stops with "too
    // large" rather than hold more than kDataLimit bytes.
    EXPECT_EQ(Download(server.Url("/big"), ""), "big --- Error downloading file (too large)");
    EXPECT_LE(data.size(), kDataLimit);

    // The part file cannot be written.
    server.Serve("/f", {.body = Bytes(100)});
    std::string error;
    HTTP_DownloadFile(nullptr, server.Url("/f"), dir.file("no/such/folder/f"), data, nullptr, error);
    // The cause is the system's error text for the missing folder.
    EXPECT_EQ(error, "f --- Error downloading file (No such file or directory)");

    SetInternetLibraryAvailable(false);
    const int before = server.RequestCount();
    // With the library marked unavailable, neither the download nor the size query reaches the
    // server, and the connection check reports kNoConnectionText.
    EXPECT_EQ(Download(server.Url("/f"), "f"), "Unable to initialize \"libcurl\"");
    EXPECT_EQ(HTTP_GetFileSize(server.Url("/f")), -1);
    EXPECT_EQ(server.RequestCount(), before);
    std::string text;
    EXPECT_FALSE(CheckInternetConnection(text));
    EXPECT_EQ(text, kNoConnectionText);
}

TEST_F(InetHTTPTest, AResponseCutOffInItsHeadersIsNoResponse)
{
    const std::string cuts[] = {
        "HTTP/1.1 200 OK\r\nContent-Le",
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n",
        "HTTP/1.1 20",
    };
    for (const std::string& cut : cuts) {
        server.Serve("/cut", {.raw = cut});
        // Headers cut off before their blank line count as no response in either mode, and nothing
        // is written to data or to the folder.
        EXPECT_EQ(Download(server.Url("/cut"), ""), "Unable to open Internet Connection: " + server.Url("/cut")) << cut;
        EXPECT_EQ(Download(server.Url("/cut"), "t"), "Unable to open Internet Connection: " + server.Url("/cut")) << cut;
        EXPECT_EQ(data, "");
        EXPECT_TRUE(Names(dir.path()).empty()) << cut;
    }

    // Complete headers with nothing after them are a response (of unknown size).
    server.Serve("/cut", {.raw = "HTTP/1.1 200 OK\r\n\r\n"});
    // The blank line that ends the headers is enough. With no Content-Length, the data download
    // takes whatever follows, here nothing.
    EXPECT_EQ(Download(server.Url("/cut"), ""), "");
    server.Serve("/cut", {.raw = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\npayload"});
    EXPECT_EQ(Download(server.Url("/cut"), "t"), "");
    EXPECT_EQ(testsupport::ReadFile(dir.file("t")), "payload");
}

TEST_F(InetHTTPTest, ConnectionCheckFollowsTheSystem)
{
    std::string text = "old";
    platform::SetNetworkConnectedCheck([] { return true; });
    EXPECT_TRUE(CheckInternetConnection(text));
    // Success clears the text, failure sets its own text, and IsInternetConnected follows the same
    // check.
    EXPECT_EQ(text, "");
    platform::SetNetworkConnectedCheck([] { return false; });
    EXPECT_FALSE(CheckInternetConnection(text));
    EXPECT_EQ(text, "No network connection");
    EXPECT_FALSE(IsInternetConnected());
}

}  // namespace
