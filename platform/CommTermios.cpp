#include "CommTermios.h"

#include <cerrno>

namespace platform::serial {

namespace {
struct StandardRate {
    uint32_t rate;
    speed_t code;
};
constexpr StandardRate kStandardRates[] = {
    {50, B50},       {75, B75},       {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},     {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},   {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};
}  // namespace

int ToTermios(const Dcb& dcb, TermiosSettings& out)
{
    out = TermiosSettings{};
    termios& t = out.tio;

    if (dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY ||
        dcb.StopBits > TWOSTOPBITS)
        return EINVAL;
    // 1.5 stop bits exist only with 5 data bits, 2 stop bits only with 6 to 8.
    if ((dcb.StopBits == ONE5STOPBITS && dcb.ByteSize != 5) || (dcb.StopBits == TWOSTOPBITS && dcb.ByteSize == 5))
        return EINVAL;

    // Raw: no echo, no line editing, no signals, no translation of CR or LF either way.
    t.c_iflag = INPCK | PARMRK;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag = CREAD | CLOCAL | HUPCL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;

    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[dcb.ByteSize - 5];

    switch (dcb.Parity) {
    case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: t.c_cflag |= PARENB; break;
    case MARKPARITY: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    // With 5 data bits CSTOPB gives the 1.5 stop bits of the UART.
    if (dcb.StopBits != ONESTOPBIT)
        t.c_cflag |= CSTOPB;

    // RTS handshake alone never turns on CRTSCTS: with an unwired CTS nothing would be sent.
    if (dcb.fOutxCtsFlow)
        t.c_cflag |= CRTSCTS;
    if (dcb.fOutX)
        t.c_iflag |= IXON;
    if (dcb.fInX)
        t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);

    out.rate = dcb.BaudRate;
    speed_t code = B38400;  // placeholder for rates set through termios2
    out.customRate = true;
    for (const auto& r : kStandardRates) {
        if (r.rate == dcb.BaudRate) {
            code = r.code;
            out.customRate = false;
            break;
        }
    }
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    return 0;
}

}  // namespace platform::serial
