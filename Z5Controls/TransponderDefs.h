/*
 * Display names for the transponder heads' model, mode, state, status and configuration values,
 * one fixed table each.
 */
#pragma once
// Vocabulary of the transponder heads.
#include <array>
#include <string_view>

namespace TransponderDefs {

inline constexpr std::array<std::string_view, 3> TransponderModelNames = {"Mk1", "Mk2 ParaTx", "Mk2 FlashTx"};
inline constexpr std::array<std::string_view, 2> TransponderModeNames = {"IsResponder", "IsTransponder"};
inline constexpr std::array<std::string_view, 2> TransponderStateNames = {"Idle", "JustPinged"};
inline constexpr std::array<std::string_view, 4> TransponderStatusNames = {
    "InDefaults", "FlashTxInvalid", "TransponderFault", "TxDisabled"};
// Configuration lists UseDDS and four UseLut entries, numbered 0 to 3.
inline constexpr std::array<std::string_view, 5> TransponderConfigNames = {
    "UseDDS", "UseLut0", "UseLut1", "UseLut2", "UseLut3"};

}  // namespace TransponderDefs
