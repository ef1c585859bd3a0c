#include "ZLibOpen.h"

#include "UtilsPump.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <limits>
#include <span>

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

namespace {

// Where the inflated bytes go. Room(produced) returns the free space after the bytes
// produced so far (growing the output when none is left; `consumed` is the input taken
// so far) and reports whether it grew; Finish(produced) trims the output to what was
// produced.
template <class Output>
void Inflate(const void* in, size_t inSize, Output& output, TInflateProgress progress)
{
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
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
        const size_t consumed = inSize - inLeft - stream.avail_in;
        bool grew = false;
        const std::span<char> room = output.Room(produced, consumed, grew);
        if (grew && progress)
            progress(0, 0, ClampInt(inSize), ClampInt(produced), 1);
        stream.next_out = reinterpret_cast<Bytef*>(room.data());
        stream.avail_out = uInt(room.size());
        const uInt availIn = stream.avail_in;
        const int rc = ZCheck(inflate(&stream, Z_NO_FLUSH));
        const size_t made = room.size() - stream.avail_out;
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
    output.Finish(produced);
}

// A malloc'ed block that starts at the estimate (or the growth step) and doubles with
// realloc, which moves large blocks by remapping their pages rather than copying them.
class BufferOutput {
public:
    BufferOutput(size_t capacity, size_t delta)
        : m_buffer(static_cast<char*>(std::malloc(capacity))), m_capacity(capacity), m_delta(delta)
    {
        if (!m_buffer)
            throw EZLibError(ZErrorText(Z_MEM_ERROR));
    }
    std::span<char> Room(size_t produced, size_t /*consumed*/, bool& grew)
    {
        if (produced == m_capacity) {
            const size_t grown = std::max(m_capacity * 2, m_capacity + m_delta);
            if (grown < m_capacity)
                throw EZLibError(ZErrorText(Z_MEM_ERROR));
            char* p = static_cast<char*>(std::realloc(m_buffer.get(), grown));
            if (!p)
                throw EZLibError(ZErrorText(Z_MEM_ERROR));
            m_buffer.release();
            m_buffer.reset(p);
            m_capacity = grown;
            grew = true;
        }
        return {m_buffer.get() + produced, std::min(m_capacity - produced, kSlice)};
    }
    void Finish(size_t produced)
    {
        m_size = produced;
        if (produced == 0) {
            m_buffer.reset();
        } else if (produced < m_capacity) {
            if (char* p = static_cast<char*>(std::realloc(m_buffer.get(), produced))) {
                m_buffer.release();
                m_buffer.reset(p);
            }
        }
    }
    ZBuffer& Buffer() { return m_buffer; }
    size_t Size() const { return m_size; }

private:
    ZBuffer m_buffer;
    size_t m_size = 0;
    size_t m_capacity;
    size_t m_delta;
};

// The result text itself. Its capacity is reserved ahead (pages not touched until they are
// written) and its length is extended one cache-sized step at a time just before zlib
// writes there, so the zero-fill of std::string stays in the cache and no byte is copied
// afterwards. A string cannot grow in place: when the reserve runs out, the output so far
// is copied once to a larger block, sized from the ratio seen so far so that it rarely
// happens more than once.
class StringOutput {
public:
    StringOutput(std::string& text, size_t inSize) : m_text(text), m_inSize(inSize)
    {
        m_text.clear();
        m_text.reserve(std::min(std::max<size_t>(4 * inSize, 256), kFirstReserve));
    }
    std::span<char> Room(size_t produced, size_t consumed, bool& grew)
    {
        if (produced == m_text.size()) {
            if (m_text.size() == m_text.capacity()) {
                m_text.reserve(NextCapacity(produced, consumed));
                grew = true;
            }
            m_text.resize(std::min(m_text.capacity(), produced + kStep));
        }
        return {m_text.data() + produced, std::min(m_text.size() - produced, kSlice)};
    }
    void Finish(size_t produced) { m_text.resize(produced); }

private:
    // The first reserve is small, so a wrong guess costs a short copy; the next one is
    // what the whole input gives at the ratio seen so far, with a quarter to spare.
    static constexpr size_t kFirstReserve = size_t(1) << 20;
    static constexpr size_t kStep = size_t(256) << 10;

    size_t NextCapacity(size_t produced, size_t consumed) const
    {
        const double ratio = double(produced) / double(std::max<size_t>(consumed, 1));
        const double projected = ratio * double(m_inSize) * 1.25;
        size_t wanted = projected >= double(m_text.max_size()) ? m_text.max_size() : size_t(projected);
        // At least half as much again, so repeated misses still cost linear copying.
        wanted = std::max({wanted, produced + produced / 2, produced + kStep});
        if (wanted > m_text.max_size() || wanted < produced)
            throw EZLibError(ZErrorText(Z_MEM_ERROR));
        return wanted;
    }

    std::string& m_text;
    size_t m_inSize;
};

}  // namespace

void ZInflateBuffer(const void* in, size_t inSize, ZBuffer& out, size_t& outSize, size_t estimate,
                    TInflateProgress progress)
{
    out.reset();
    outSize = 0;
    // Growth step: the input size rounded up to 256 bytes (never nothing, or the
    // buffer could not grow at all).
    const size_t delta = std::max<size_t>(256, (inSize + 255) & ~size_t(255));
    BufferOutput output(estimate != 0 ? estimate : delta, delta);
    Inflate(in, inSize, output, progress);
    out = std::move(output.Buffer());
    outSize = output.Size();
}

void ZInflateString(const std::string& text, std::string& result, TInflateProgress progress)
{
    // Inflated straight into a text of our own, handed over only when the stream is whole,
    // so a failure leaves the caller's text as it was.
    std::string inflated;
    StringOutput output(inflated, text.size());
    Inflate(text.data(), text.size(), output, progress);
    result = std::move(inflated);
}
