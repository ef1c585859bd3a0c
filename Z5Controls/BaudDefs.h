#pragma once
// Names of the serial and LAN rates offered to the operator. The second set (LanRate...)
// carries the same rows without the display padding.
#include <array>
#include <string_view>

namespace BaudDefs {

inline constexpr std::array<std::string_view, 11> BaudNames = {
    "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200", "153600",
    "TX96RX57",  // transmit 9600, receive 57600
    "TX57RX96",  // transmit 57600, receive 9600
};
inline constexpr std::array<std::string_view, 5> ParityNames = {"None", "Odd", "Even", "Mark", "Space"};
inline constexpr std::array<std::string_view, 2> DataBitsNames = {"8 Bits", "7 Bits"};
// Right-aligned to four characters.
inline constexpr std::array<std::string_view, 6> RateNames = {"2500", "1250", " 625", " 312", " 156", "  78"};
inline constexpr std::array<std::string_view, 3> RateAdjustNames = {"Increase", "Decrease", "Neutral"};

inline constexpr std::array<std::string_view, 6> LanRateNames = {"2500", "1250", "625", "312", "156", "78"};
inline constexpr std::array<std::string_view, 3> LanRateAdjustNames = RateAdjustNames;
inline constexpr std::array<std::string_view, 11> LanBaudNames = BaudNames;

}  // namespace BaudDefs
