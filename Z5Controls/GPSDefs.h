#pragma once
// NMEA sentence headers the navigation side understands, and the distance units of a
// sonar range word (its top two bits select the unit).
#include <array>
#include <string_view>

namespace GPSDefs {

inline constexpr std::array<std::string_view, 6> NmeaHeaders = {
    "$GPGLL", "$GPRMC", "$GPGGA", "$GPZDA", "$GPVTG", "$GPHDT"};

}  // namespace GPSDefs

namespace DistanceDefs {

inline constexpr std::array<std::string_view, 4> DistanceUnitNames = {"M", "Ft", "Fm", "Yds"};
// Units per metre. Kept as 32-bit floats: ranges decode with exactly these values.
inline constexpr std::array<float, 4> DistanceUnitFactors = {1.0f, 3.2808399f, 0.5468067f, 1.0936130f};

}  // namespace DistanceDefs
