#pragma once
// Line rates without a B constant (14400, 56000, ...), set and read through termios2.
// Kept apart because the kernel's termios2 header and <termios.h> cannot be included in
// one source file.
#include <cstdint>

namespace platform::serial {

// Sets input and output rate to rate; 0 or errno.
int SetCustomRate(int fd, uint32_t rate);
// The output rate the driver reports; 0 or errno.
int GetRate(int fd, uint32_t& rate);

}  // namespace platform::serial
