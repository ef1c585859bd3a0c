#include "ZLibOpen.h"

#include "UtilsPump.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <limits>

namespace {

// zlib's texts, indexed by 2 minus the result code.
constexpr const char* kErrorTexts[] = {
    "need dictionary", "stream end", "", "file error", "stream error",
    "data error", "insufficient memory", "buffer error", "incompatible version", "",
};

// Output is handed to zlib in slices of this size so that the window is pumped now and
// then even while one very large buffer fills.
constexpr size_t kSlice = size_t(1) << 20;
constexpr auto kPumpInterval = std::chrono::milliseconds(30);

// Ends the stream whatever way the inflation is left; a failing inflateEnd is reported
// only on the way out of a successful inflation, never while another error is in flight.
class InflateGuard {
public:
    explicit InflateGuard(z_stream& stream) : m_stream(stream) {}
    ~InflateGuard()
    {
        if (m_active)
            inflateEnd(&m_stream);
    }
    InflateGuard(const InflateGuard&) = delete;
    InflateGuard& operator=(const InflateGuard&) = delete;
    void Finish()
    {
        m_active = false;
        ZCheck(inflateEnd(&m_stream));
    }

private:
    z_stream& m_stream;
    bool m_active = true;
};

int ClampInt(size_t v) { return v > size_t(INT_MAX) ? INT_MAX : int(v); }

}  // namespace

const char* ZErrorText(int code)
{
    const int index = 2 - code;
    if (index < 0 || index >= int(std::size(kErrorTexts)))
        return "";
    return kErrorTexts[index];
}

int ZInflateInit(z_stream& stream) { return inflateInit(&stream); }

int ZCheck(int code)
{
    if (code < 0)
        throw EZLibError(ZErrorText(code));
    return code;
}

void ZInflateBuffer(const void* in, size_t inSize, ZBuffer& out, size_t& outSize, size_t estimate,
                    TInflateProgress progress)
{
    out.reset();
    outSize = 0;

    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    // Growth step: the input size rounded up to 256 bytes (never nothing, or the
    // buffer could not grow at all).
    const size_t delta = std::max<size_t>(256, (inSize + 255) & ~size_t(255));
    size_t capacity = estimate != 0 ? estimate : delta;
    ZBuffer buffer(static_cast<char*>(std::malloc(capacity)));
    if (!buffer)
        throw EZLibError(ZErrorText(Z_MEM_ERROR));

    if (progress)
        progress(0, 0, ClampInt(inSize), 0, 1);
    ZCheck(ZInflateInit(stream));
    InflateGuard guard(stream);

    // zlib counts in 32-bit units: feed the input in pieces it can take.
    const auto* next = static_cast<const Bytef*>(in);
    size_t inLeft = inSize;
    size_t produced = 0;
    auto lastPump = std::chrono::steady_clock::now();
    for (;;) {
        if (stream.avail_in == 0 && inLeft > 0) {
            stream.next_in = const_cast<Bytef*>(next);
            stream.avail_in = uInt(std::min<size_t>(inLeft, UINT_MAX));
            next += stream.avail_in;
            inLeft -= stream.avail_in;
        }
        if (produced == capacity) {
            // Geometric growth keeps the copying linear in the output size.
            const size_t grown = std::max(capacity * 2, capacity + delta);
            if (grown < capacity)
                throw EZLibError(ZErrorText(Z_MEM_ERROR));
            char* p = static_cast<char*>(std::realloc(buffer.get(), grown));
            if (!p)
                throw EZLibError(ZErrorText(Z_MEM_ERROR));
            buffer.release();
            buffer.reset(p);
            capacity = grown;
            if (progress)
                progress(0, 0, ClampInt(inSize), ClampInt(produced), 1);
        }
        const size_t room = std::min(capacity - produced, kSlice);
        stream.next_out = reinterpret_cast<Bytef*>(buffer.get() + produced);
        stream.avail_out = uInt(room);
        const uInt availIn = stream.avail_in;
        const int rc = ZCheck(inflate(&stream, Z_NO_FLUSH));
        const size_t made = room - stream.avail_out;
        produced += made;
        if (rc == Z_STREAM_END)
            break;
        if (rc == Z_NEED_DICT)
            throw EZLibError(ZErrorText(Z_NEED_DICT));
        // A pass that neither takes input nor gives output can never finish.
        if (made == 0 && stream.avail_in == availIn)
            throw EZLibError(ZErrorText(Z_BUF_ERROR));
        const auto now = std::chrono::steady_clock::now();
        if (now - lastPump >= kPumpInterval) {
            Utils::YieldX(0);
            lastPump = now;
        }
    }
    guard.Finish();

    if (produced == 0) {
        buffer.reset();
    } else if (produced < capacity) {
        if (char* p = static_cast<char*>(std::realloc(buffer.get(), produced))) {
            buffer.release();
            buffer.reset(p);
        }
    }
    out = std::move(buffer);
    outSize = produced;
}

void ZInflateString(const std::string& text, std::string& result, TInflateProgress progress)
{
    ZBuffer buffer;
    size_t size = 0;
    ZInflateBuffer(text.data(), text.size(), buffer, size, 0, progress);
    result.assign(buffer.get() ? buffer.get() : "", size);
}
