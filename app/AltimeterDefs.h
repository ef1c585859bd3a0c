#pragma once
// Constant tables and small shared types of the altimeter program. Settings store an
// index into a table, never the value.
#include <array>
#include <cstdint>
#include <string_view>

enum TAltReplyKind : uint8_t { rkFreeRun = 0, rkNode = 1, rkDBT = 2, rkTime = 3 };

enum TAltMode : uint8_t { amFreeRunning = 0, amASCIIInterrogate = 1, amZInterrogate = 2 };
// The highest ordinal that stands for a mode; a stored or passed mode above it is none.
constexpr TAltMode kLastAltMode = amZInterrogate;

// Selected nodes: bit n for node n (A = bit 0 .. H = bit 7).
using TNodeSet = uint8_t;

enum TLogFormat : uint8_t { lfRaw = 0, lfProcessed = 1 };

namespace AltimeterDefs {

inline constexpr std::array<std::string_view, 8> NodeIds = {"A", "B", "C", "D", "E", "F", "G", "H"};
// The options tables, each with its entry count: a stored or chosen index is valid below
// its table's count.
inline constexpr auto GatingPercents = std::to_array<uint8_t>({10, 20, 30, 40, 50, 60, 70, 80, 90, 100});
inline constexpr uint8_t kGatingCount = GatingPercents.size();
inline constexpr auto HoldCounts = std::to_array<uint8_t>({0, 1, 2, 3, 4, 5});
inline constexpr uint8_t kHoldCount = HoldCounts.size();
inline constexpr auto AveragingCounts = std::to_array<uint8_t>({5, 10, 15, 20});
inline constexpr uint8_t kAveragingCount = AveragingCounts.size();

constexpr bool NodeInSet(TNodeSet nodes, int node) { return node >= 0 && node < 8 && (nodes >> node) & 1; }

}  // namespace AltimeterDefs
