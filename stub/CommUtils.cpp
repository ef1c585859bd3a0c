/*
 * Tracks download throughput in two sliding windows, one of tick times and one of byte counts, and
 * builds the progress line from them. It also recognises an HTML error page by the order of tags
 * near the start of the body or file. Two more helpers hash a file with SHA-256 and strip
 * credentials from an address. Each GetProgressText call pushes one sample into both windows of a
 * TBytesRate.
 */
#include "CommUtils.h"

#include "stub/utils/Files.h"
#include "stub/utils/UtilsPump.h"
#include "stub/utils/UtilsText.h"

#include <QCryptographicHash>
#include <QFile>

#include <sys/stat.h>

#include <charconv>

TBytesRate::TBytesRate(bool showKB, bool showMB) : ShowKB(showKB), ShowMB(showMB) { Reset(); }

void TBytesRate::Reset()
{
    for (int i = 0; i < kSlots; ++i)
        Ticks[i] = Bytes[i] = 0;
    RateText.clear();
    LastRateTick = 0;
}

uint32_t TBytesRate::PushSample(uint32_t (&window)[kSlots], uint32_t sample, int mode)
{
    // Slots shift left and the oldest value drops out. For ticks 100, 200, 300, 400, 500, mode 0
    // gives 400. Mode 1 sums slots 1 to 4, leaving out slot 0, which lies before the span starts.
    for (int i = 0; i + 1 < kSlots; ++i)
        window[i] = window[i + 1];
    window[kSlots - 1] = sample;
    if (mode == 0)
        return window[kSlots - 1] - window[0];
    uint32_t sum = 0;
    for (int i = 1; i < kSlots; ++i)
        sum += window[i];
    return sum;
}

void TBytesRate::GetRateText(uint32_t bytes, std::string& text)
{
    const uint32_t now = uint32_t(Utils::GetPerfTimeMS());
    const uint32_t span = PushSample(Ticks, now, 0);
    const uint32_t sum = PushSample(Bytes, bytes, 1);
    // Ticks[0] stays 0 until five samples have been pushed, and the text is refreshed at most
    // every 500 ms; in between, the old text is reused. For example, 40960 bytes over a 400 ms
    // span gives 40960 / 0.4 / 1024 = 100.00.
    if (Ticks[0] != 0 && span != 0 && uint32_t(now - LastRateTick) > 500) {
        LastRateTick = now;
        // Real division: a span below one second is a fraction, not zero.
        const double rate = double(sum) / (double(span) / 1000.0) / 1024.0;
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, rate, std::chars_format::fixed, 2);
        RateText.assign(buf, r.ptr);
    }
    text = RateText;
}

void TBytesRate::GetProgressText(uint32_t total, uint32_t received, uint32_t bytes, std::string& text)
{
    if (ShowMB)
        text = Utils::BytesToMBText(true, 1, received) + "/" + Utils::BytesToMBText(true, 1, total) + " MB";
    else if (ShowKB)
        text = Utils::BytesToKBText(true, 1, received) + "/" + Utils::BytesToKBText(true, 1, total) + " KB";
    else
        text = std::to_string(received) + "/" + std::to_string(total) + " BytesArr";
    std::string rate;
    GetRateText(bytes, rate);
    if (!rate.empty())
        text += "   -   " + rate + " KB/Sec";
}

namespace CommUtils {

bool IsHtmlErrorPage(const std::string& fileName, const std::string& data)
{
    std::string head = data;
    struct stat st;
    // Only a regular file replaces the data. The read is capped at the window, and the resize also
    // trims data passed in directly.
    if (!fileName.empty() && ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ReadFileToString(fileName, int64_t(kErrorPageWindow), head);
    if (head.size() > kErrorPageWindow)
        head.resize(kErrorPageWindow);
    const auto at = [&head](const char* part) { return Utils::PosNoCase(part, head); };
    const int64_t title = at("<TITLE"), code = at("404"), titleEnd = at("</TITLE>");
    // The test compares positions only by their order: "<TITLE" before "404" before "</TITLE>"
    // marks a 404 title.
    if (title > 0 && title < code && code < titleEnd)
        return true;
    const int64_t html = at("<HTML>"), headTag = at("<HEAD>"), titleTag = at("<TITLE>");
    return html > 0 && html < headTag && headTag < titleTag && titleTag < titleEnd;
}

void GetDownloadErrorText(const std::string& fileName, const std::string& data, const std::string& url,
                          const std::string& def, std::string& text)
{
    if (IsHtmlErrorPage(fileName, data))
        text = "<B>404 File Not Found...</B><P><P>URL:  " + url + "." +
               "<P><P>Please make sure the file is available and access is allowed to this file.";
    else
        text = def;
}

std::string FileSha256Hex(const std::string& fileName)
{
    QFile file(QString::fromStdString(fileName));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A file that cannot be opened or read gives the empty string, not the digest of nothing.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result().toHex().toStdString();
}

std::string RedactLocation(const std::string& text)
{
    const size_t scheme = text.find("://");
    if (scheme == std::string::npos)
        return text;
    const size_t hostStart = scheme + 3;
    const size_t hostEnd = text.find_first_of("/?# ", hostStart);
    const size_t at = text.rfind('@', hostEnd == std::string::npos ? std::string::npos : hostEnd - 1);
    if (at == std::string::npos || at < hostStart)
        return text;
    return text.substr(0, hostStart) + text.substr(at + 1);
}

}  // namespace CommUtils
