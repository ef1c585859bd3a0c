#pragma once
// The exchange log file (".Z5LOG"): one self-contained file per log. Little-endian;
// offsets are signed 32-bit byte counts from the start of the file.
//
//   offset size field
//        0   32 magic: "KelvorZ5 Log File V1", 11 blanks (0x20), one 0x1A
//       32    4 version: 16
//       36    4 offset of the registry snapshot (80)
//       40    4 offset of the first record
//       44    4 number of records
//       48    4 offset of the node-information block
//       52    4 end of the node-information block
//       56    4 offset of the copied index
//       60    4 end of the copied index
//       64    8 start time (f64 local date-time)
//       72    8 stop time
//       80  ... registry snapshot: REGEDIT4 text (CR LF) of the application's key
//           ... records: each logged node message whole (its Len bytes), back to back
//           ... node information: for each node number 0..255 whose user data is kept, the
//               user-data message (type 6, its Len bytes) and then the version message
//               (type 1, its Len bytes; Len may be 0, so a reader tells the two apart by
//               the type byte 12 and stays inside the block end)
//           ... copied index: one i32 per record, the offset at which that record begins
//           ... one byte 'B'; the file ends right after it (length = copied-index end + 1)
//
// While a log is open the header holds only the magic, the version and the start time
// (every other field 0), and the index is kept in a file of its own, named like the data
// file with "IDX" appended; it is deleted when the log is closed.
#include "platform/Bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace z5::logfile {

inline constexpr std::string_view kMagicText = "KelvorZ5 Log File V1";
inline constexpr size_t kMagicSize = 32;
inline constexpr int32_t kVersion = 16;
inline constexpr size_t kHeaderSize = 80;
inline constexpr uint8_t kEndMark = 'B';
inline constexpr std::string_view kExtension = ".Z5LOG";
inline constexpr std::string_view kIndexSuffix = "IDX";
inline constexpr size_t kIndexEntrySize = 4;

inline constexpr size_t kVersionOffset = 32;
inline constexpr size_t kSnapshotOffset = 36;
inline constexpr size_t kFirstRecordOffset = 40;
inline constexpr size_t kRecordCountOffset = 44;
inline constexpr size_t kNodeInfoOffset = 48;
inline constexpr size_t kNodeInfoEndOffset = 52;
inline constexpr size_t kIndexOffset = 56;
inline constexpr size_t kIndexEndOffset = 60;
inline constexpr size_t kStartTimeOffset = 64;
inline constexpr size_t kStopTimeOffset = 72;

// Every offset field, and so the whole file, must stay within a signed 32-bit value.
inline constexpr int64_t kMaxFileSize = 0x7FFFFFFF;

using Header = std::array<uint8_t, kHeaderSize>;

// The 32 magic bytes.
inline std::array<uint8_t, kMagicSize> Magic()
{
    std::array<uint8_t, kMagicSize> m{};
    m.fill(0x20);
    for (size_t i = 0; i < kMagicText.size(); ++i)
        m[i] = uint8_t(kMagicText[i]);
    m[kMagicSize - 1] = 0x1A;
    return m;
}

inline int32_t GetField(const Header& h, size_t offset) { return int32_t(platform::bytes::GetLE32(h.data() + offset)); }
inline void PutField(Header& h, size_t offset, int64_t value) { platform::bytes::PutLE32(h.data() + offset, uint32_t(value)); }

}  // namespace z5::logfile
