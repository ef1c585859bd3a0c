#pragma once
// Kinds of firmware files a head can be programmed with.
#include <array>
#include <string_view>

namespace BinFileDefs {

inline constexpr std::array<std::string_view, 17> BinFileNames = {
    "",
    "BinUserHead",
    "BinBootHead",
    "BinUserOEMSon",
    "BinUserJBox",
    "BinUserPlova",
    "BinBootPlova",
    "BinUserZ4Aif",
    "BinBootZ4Aif",
    "BinUserAttitude",
    "BinUserDoppler",
    "BinUserVorsa",
    "BinBootVorsa",
    "BinUserGeneric",
    "BinBootGeneric",
    "BinUserBathy",
    "BinUserXPonder",
};

}  // namespace BinFileDefs
