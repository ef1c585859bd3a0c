#include "SysError.h"

#include <cstring>

namespace platform {

std::string SysErrorText(int err)
{
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    std::string text = strerror_r(err, buf, sizeof buf);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 0x20 || text.back() == '.'))
        text.pop_back();
    return text;
}

}  // namespace platform
