#pragma once
// Ellipsoid and grid constants for converting positions to grid coordinates; the GPS
// setting "Ellipsoid" selects a row (default 9).
#include <array>
#include <cstdint>
#include <string_view>

namespace MercDefs {

struct TEllipsoidConstRec {
    double SemiMajorAxis;       // metres
    double SemiMinorAxis;       // metres
    double ScaleFactor;         // central meridian scale factor
    std::string_view Name;      // region
    int32_t LatOrigin;          // degrees
    int32_t LonOrigin;          // degrees
    double FalseEasting;        // metres
    double FalseNorthing;       // metres
    double FalseNorthingSouth;  // metres, southern hemisphere
    bool IsUTM;                 // UTM zones, or a national grid with the origin above
};

inline constexpr std::array<TEllipsoidConstRec, 10> EllipsoidConsts = {{
    {6377563.396, 6356256.91, 0.9996012717, "Great Britian", 49, -2, 400000, -100000, 0, false},
    {6378160.0, 6356774.7192, 0.9996, "Australia", 0, 0, 500000, 0, 10000000, true},
    {6377397.155, 6356078.9629, 0.9996, "Indonesia, Japan, Korea, Nambia", 0, 0, 500000, 0, 10000000, true},
    {6378206.4, 6356583.8, 0.9996, "North America, Philippines", 0, 0, 500000, 0, 10000000, true},
    {6378249.145, 6356514.8696, 0.9996, "Most of Africa", 0, 0, 500000, 0, 10000000, true},
    {6377276.34518, 6356075.41511, 0.9996, "India, Burma, Pakistan, Thailand, Southeast Asia", 0, 0, 500000, 0,
     10000000, true},
    {6378137.0, 6356752.3141, 0.9996, "Canada, Central America, Continental US, Mexico (NAD 83)", 0, 0, 500000, 0,
     10000000, true},
    {6378388.0, 6356911.9462, 0.9996, "Europe, New Zealand, Middle East, South America", 0, 0, 500000, 0, 10000000,
     true},
    {6377340.189, 6356034.446, 0.9996, "Ireland", 0, 0, 500000, 0, 10000000, true},
    {6378137.0, 6356752.3142, 0.9996, "Worldwide", 0, 0, 500000, 0, 10000000, true},
}};

}  // namespace MercDefs
