#pragma once
// The download's helpers: the transfer-rate counter behind the progress text, and the test
// for an HTML error page that a web server sent back instead of the file asked for.
#include <cstdint>
#include <string>

// Transfer rate over the last chunks, and the progress text "received/total [unit]" with it.
// Ticks come from Utils::GetPerfTimeMS (tests set its source).
class TBytesRate {
public:
    static constexpr int kSlots = 5;

    TBytesRate(bool showKB, bool showMB);
    void Reset();
    // Moves the window one slot on and stores the sample last. Mode 0 gives the newest minus
    // the oldest value (a span), mode 1 the sum of the four newest values.
    uint32_t PushSample(uint32_t (&window)[kSlots], uint32_t sample, int mode);
    // KB per second over the four newest chunks, two decimals; recomputed at most every 500 ms
    // and only once five chunks have been counted; empty until then.
    void GetRateText(uint32_t bytes, std::string& text);
    // "%d/%d BytesArr", "%s/%s KB" or "%s/%s MB", with "   -   <rate> KB/Sec" once there is a rate.
    void GetProgressText(uint32_t total, uint32_t received, uint32_t bytes, std::string& text);

    uint32_t Ticks[kSlots] = {};
    uint32_t Bytes[kSlots] = {};
    bool ShowKB = false;
    bool ShowMB = false;
    std::string RateText;
    uint32_t LastRateTick = 0;
};

namespace CommUtils {

// Only the start of a page counts.
constexpr size_t kErrorPageWindow = 1000;

// True when the data (or, when a file name is given and the file exists, the first 1,000 bytes
// of that file) is an HTML page with a title holding "404", or with a complete head and title.
bool IsHtmlErrorPage(const std::string& fileName, const std::string& data);
// The "404 File Not Found" text (message-box markup) when IsHtmlErrorPage holds, else `def`.
void GetDownloadErrorText(const std::string& fileName, const std::string& data, const std::string& url,
                          const std::string& def, std::string& text);

// The SHA-256 digest of a file's bytes in lower-case hexadecimal; empty when the file cannot be
// read. Downloaded setup and update files are checked against a digest pinned in the package.
std::string FileSha256Hex(const std::string& fileName);

// The text with the "user:password@" of its first address taken out, for log lines.
std::string RedactLocation(const std::string& text);

}  // namespace CommUtils
