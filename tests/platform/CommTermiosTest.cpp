/*
 * Tests for ToTermios, which turns a Dcb into TermiosSettings. Each test fills a Dcb, converts it,
 * then checks bits in s.tio, the rate fields, or the error number returned for settings it
 * rejects. The cases cover the raw-mode defaults, a table of data bits, parity, stop bits and flow
 * flags, whether RTS handshake alone affects hardware flow, and which baud rates need the
 * custom-rate path.
 */
#include "platform/CommTermios.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace platform::serial;

TEST(CommTermios, RawModeWithLineErrorMarking)
{
    TermiosSettings s;
    ASSERT_EQ(ToTermios(Dcb{}, s), 0);
    // Nothing echoed, edited, translated or turned into signals.
    EXPECT_EQ(s.tio.c_lflag & (ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(s.tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(s.tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXANY | IGNBRK | BRKINT | IGNPAR), 0u);
    EXPECT_EQ(s.tio.c_iflag & (INPCK | PARMRK), tcflag_t(INPCK | PARMRK));
    EXPECT_EQ(s.tio.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    EXPECT_EQ(cfgetospeed(&s.tio), speed_t(B9600));
    EXPECT_FALSE(s.customRate);
}

TEST(CommTermios, LineSettingsTable)
{
    // Each row gives the Dcb inputs, the expected return, the c_cflag bits that must be set and
    // those that must be clear, and the exact IXON/IXOFF bits. Rows with EINVAL show the rejected
    // combinations: 1.5 stop bits with anything but 5 data bits, 2 stop bits with 5, sizes 4 and
    // 9, and parity value 5.
    const struct {
        uint8_t byteSize, parity, stopBits;
        bool cts, xout, xin;
        int result;
        tcflag_t cflagSet, cflagClear, iflagSet;
    } cases[] = {
        {8, NOPARITY, ONESTOPBIT, false, false, false, 0, CS8, PARENB | CSTOPB | CRTSCTS, 0},
        {7, EVENPARITY, TWOSTOPBITS, false, false, false, 0, CS7 | PARENB | CSTOPB, PARODD | CMSPAR, 0},
        {7, ODDPARITY, ONESTOPBIT, false, false, false, 0, CS7 | PARENB | PARODD, CMSPAR | CSTOPB, 0},
        {8, MARKPARITY, ONESTOPBIT, false, false, false, 0, CS8 | PARENB | CMSPAR | PARODD, 0, 0},
        {8, SPACEPARITY, ONESTOPBIT, false, false, false, 0, CS8 | PARENB | CMSPAR, PARODD, 0},
        {5, NOPARITY, ONE5STOPBITS, false, false, false, 0, CS5 | CSTOPB, 0, 0},
        {6, NOPARITY, ONESTOPBIT, true, true, true, 0, CS6 | CRTSCTS, 0, IXON | IXOFF},
        {8, NOPARITY, ONE5STOPBITS, false, false, false, EINVAL, 0, 0, 0},
        {6, NOPARITY, ONE5STOPBITS, false, false, false, EINVAL, 0, 0, 0},
        {5, NOPARITY, TWOSTOPBITS, false, false, false, EINVAL, 0, 0, 0},
        {4, NOPARITY, ONESTOPBIT, false, false, false, EINVAL, 0, 0, 0},
        {9, NOPARITY, ONESTOPBIT, false, false, false, EINVAL, 0, 0, 0},
        {8, 5, ONESTOPBIT, false, false, false, EINVAL, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Dcb dcb;
        dcb.ByteSize = c.byteSize;
        dcb.Parity = c.parity;
        // fParity follows Parity, so each row turns parity on exactly when it names a parity.
        dcb.fParity = c.parity != NOPARITY;
        dcb.StopBits = c.stopBits;
        dcb.fOutxCtsFlow = c.cts;
        dcb.fOutX = c.xout;
        dcb.fInX = c.xin;
        TermiosSettings s;
        ASSERT_EQ(ToTermios(dcb, s), c.result) << int(c.byteSize) << " " << int(c.parity) << " " << int(c.stopBits);
        // A rejected row has no settings to check.
        if (c.result != 0)
            continue;
        EXPECT_EQ(s.tio.c_cflag & c.cflagSet, c.cflagSet);
        EXPECT_EQ(s.tio.c_cflag & CSIZE, c.cflagSet & CSIZE);
        EXPECT_EQ(s.tio.c_cflag & c.cflagClear, 0u);
        EXPECT_EQ(s.tio.c_iflag & (IXON | IXOFF), c.iflagSet);
        // The start and stop characters are expected to be the same in every accepted row, whether
        // or not software flow is on.
        EXPECT_EQ(s.tio.c_cc[VSTART], 17);
        EXPECT_EQ(s.tio.c_cc[VSTOP], 19);
    }
}

TEST(CommTermios, RtsHandshakeAloneNeverTurnsOnHardwareFlow)
{
    Dcb dcb;
    // Only RTS handshake is set and fOutxCtsFlow stays false. The table row with cts true shows
    // that CRTSCTS comes from CTS output flow.
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    TermiosSettings s;
    ASSERT_EQ(ToTermios(dcb, s), 0);
    EXPECT_EQ(s.tio.c_cflag & CRTSCTS, 0u);
}

TEST(CommTermios, RatesWithoutAConstantGoThroughTermios2)
{
    const struct {
        uint32_t rate;
        bool custom;
    } cases[] = {{110, false}, {9600, false}, {14400, true}, {56000, true}, {57600, false}, {115200, false}};
    for (const auto& c : cases) {
        Dcb dcb;
        dcb.BaudRate = c.rate;
        TermiosSettings s;
        ASSERT_EQ(ToTermios(dcb, s), 0);
        EXPECT_EQ(s.customRate, c.custom) << c.rate;
        EXPECT_EQ(s.rate, c.rate);
    }
    // A zero rate is rejected with EINVAL rather than converted.
    Dcb zero;
    zero.BaudRate = 0;
    TermiosSettings s;
    EXPECT_EQ(ToTermios(zero, s), EINVAL);
}
