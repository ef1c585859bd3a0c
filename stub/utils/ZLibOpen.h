#pragma once
// zlib inflation for the stub: a zlib stream held in memory becomes a new buffer or text.
// The output grows as it goes, the window stays alive meanwhile, and every zlib failure
// becomes an EZLibError carrying zlib's own text for the code.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

class EZLibError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Optional progress: event 0, reserved 0, total = input size, position = output so far, step 1.
using TInflateProgress = void (*)(int event, int reserved, int total, int position, int step);

// Frees a buffer handed out by ZInflateBuffer.
struct ZBufferFree {
    void operator()(char* p) const { std::free(p); }
};
using ZBuffer = std::unique_ptr<char, ZBufferFree>;

// zlib's text for a result code ("data error", "buffer error", ...); empty for unknown codes.
const char* ZErrorText(int code);

// Initialises an inflate stream (the record must be zero-filled); zlib's result.
int ZInflateInit(z_stream& stream);

// The code when it is 0 or more; otherwise throws EZLibError with zlib's text for it.
int ZCheck(int code);

// Inflates one zlib stream. On return `out` holds exactly `outSize` bytes (owned by the
// caller; null when the output is empty). `estimate` is the expected output size (0 =
// automatic). Bytes after the end of the stream are ignored. Throws EZLibError for a
// damaged, truncated or dictionary stream and when memory runs out; nothing is leaked.
void ZInflateBuffer(const void* in, size_t inSize, ZBuffer& out, size_t& outSize, size_t estimate = 0,
                    TInflateProgress progress = nullptr);

// ZInflateBuffer over the bytes of a text; the result is the inflated bytes.
void ZInflateString(const std::string& text, std::string& result, TInflateProgress progress = nullptr);
