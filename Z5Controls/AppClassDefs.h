#pragma once
// Application classes of the programs on a node exchange. The class byte travels in
// connect requests and is kept by every node, so the numbering is part of the protocol.
#include <array>
#include <cstdint>
#include <string_view>

namespace AppClassDefs {

enum TAppClasses : uint8_t {
    acNULL, acSONAR, acPROFILER, acBATHY, acSPECTRUM, acSETUP, acAPPSETUP, acTESTSONAR,
    acSIDESCAN, acDOPPLER, acVIDEO, acVORSA, acATTITUDE, acCOMMS, acAIF, acGENERIC, acSTREAM,
    acGLOBALS, acSBPROFILER, acBLANKDOCK, acDASBPROFILER, acDREX, acTRANSPONDER, acACOZOOMDOCK,
    acMULTIHEAD, acALTIMETER, acTOVASK, acMARLUNE, acSUNDAL
};

inline constexpr std::array<std::string_view, 29> AppClassNames = {
    "NULL",     "SONAR",      "PROFILER",    "BATHY",     "SPECTRUM",     "SETUP",
    "APPSETUP", "TESTSONAR",  "SIDESCAN",    "DOPPLER",   "VIDEO",        "VORSA",
    "ATTITUDE", "COMMS",      "AIF",         "GENERIC",   "STREAM",       "GLOBALS",
    "SBPROFILER", "BLANKDOCK", "DASBPROFILER", "DREX",    "TRANSPONDER",  "ACOZOOMDOCK",
    "MULTIHEAD", "ALTIMETER", "TOVASK",      "MARLUNE",   "SUNDAL",
};
static_assert(AppClassNames.size() == size_t(acSUNDAL) + 1);

inline constexpr std::array<std::string_view, 16> HeadAppClassNames = {
    "Aif",   "Sonar",       "Bathy",       "Caldra", "Z5Bathy", "Attitude", "SplitHead", "",
    "Vorsa", "IPAQControl", "Transponder", "",       "",        "",         "",          "Generic",
};

// Display name of a class byte; values past the table (a node may hold any byte) give "".
constexpr std::string_view AppClassName(unsigned value)
{
    return value < AppClassNames.size() ? AppClassNames[value] : std::string_view();
}
constexpr std::string_view HeadAppClassName(unsigned value)
{
    return value < HeadAppClassNames.size() ? HeadAppClassNames[value] : std::string_view();
}

}  // namespace AppClassDefs
