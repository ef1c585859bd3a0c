#pragma once
// Translation of a device's line settings into termios: a pure function, so every
// combination can be checked without a device.
#include "CommDevice.h"

#include <termios.h>

namespace platform::serial {

struct TermiosSettings {
    termios tio{};
    bool customRate = false;  // no B constant: set the rate through termios2 afterwards
    uint32_t rate = 0;
};

// Raw mode with the line settings of dcb, line-error marking on. EINVAL for settings a
// serial driver refuses (1.5 stop bits with 6 to 8 data bits, 2 with 5, data bits
// outside 5..8, unknown parity or stop-bit codes, rate 0).
int ToTermios(const Dcb& dcb, TermiosSettings& out);

// The flags that must read back as they were set.
constexpr tcflag_t kCheckedCflags = CSIZE | PARENB | PARODD | CSTOPB | CMSPAR | CRTSCTS;

}  // namespace platform::serial
