#pragma once
// Sidebar icon records held by the global settings node.
#include <array>
#include <cstdint>
#include <string>

namespace IconDefs {

struct TIcons {
    std::string FileName;
    int32_t IconIndex = 0;
};

using TIconArray = std::array<TIcons, 3>;

}  // namespace IconDefs
