/*
 * Turns the raw bytes of a closed log file into a LogFile that tests compare field by field. Read
 * checks the header, the order of its offsets, the file length and the end mark, and only then
 * copies the snapshot, walks the records, matches each index entry to its record and pairs up the
 * node-information messages. Each region is bounded by the next header offset.
 */
#pragma once
// A strict reader of closed exchange log files for the tests: every length and offset is
// checked against the file before it is used, and the first fault found is reported.
#include "platform/Bytes.h"
#include "Z5Controls/LogFile.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace testlog {

struct NodeInfo {
    std::string userData;  // the user-data message whole
    std::string version;   // the version message whole; empty when none was kept
};

// When error is set, fields past the failing step keep their defaults or are only partly filled.
struct LogFile {
    std::string error;  // empty when the file is sound
    int32_t version = 0;
    int32_t snapshotOffset = 0;
    int32_t firstRecord = 0;
    double startTime = 0;
    double stopTime = 0;
    std::string snapshot;
    std::vector<std::string> records;       // each record whole, Len bytes
    // Filled by the record walk; every index entry must equal the matching value here.
    std::vector<int32_t> recordOffsets;     // where each record was found
    std::vector<int32_t> index;             // the copied index
    std::vector<NodeInfo> nodeInfo;         // in file order
};

inline LogFile Read(const std::string& bytes)
{
    namespace lf = z5::logfile;
    LogFile f;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const int64_t size = int64_t(bytes.size());
    // Returns a copy of f with the error set, so what was read before the fault stays in the
    // result.
    auto fail = [&f](const std::string& what) {
        f.error = what;
        return f;
    };
    // Signed on purpose: a field with its top bit set comes out negative and fails the order
    // checks instead of passing as a huge offset.
    auto field = [p](size_t offset) { return int32_t(platform::bytes::GetLE32(p + offset)); };
    if (size < int64_t(lf::kHeaderSize))
        return fail("short header");
    const auto magic = lf::Magic();
    if (!std::equal(magic.begin(), magic.end(), p))
        return fail("bad magic");
    f.version = field(lf::kVersionOffset);
    if (f.version != lf::kVersion)
        return fail("bad version");
    f.snapshotOffset = field(lf::kSnapshotOffset);
    f.firstRecord = field(lf::kFirstRecordOffset);
    const int32_t count = field(lf::kRecordCountOffset);
    const int32_t nodeInfo = field(lf::kNodeInfoOffset);
    const int32_t nodeInfoEnd = field(lf::kNodeInfoEndOffset);
    const int32_t indexAt = field(lf::kIndexOffset);
    const int32_t indexEnd = field(lf::kIndexEndOffset);
    f.startTime = platform::bytes::GetF64LE(p + lf::kStartTimeOffset);
    f.stopTime = platform::bytes::GetF64LE(p + lf::kStopTimeOffset);
    // The regions run header, snapshot, records, node information, index. Equal offsets pass, so
    // an empty region is allowed, but the index must start exactly where the node information
    // ends.
    if (f.snapshotOffset != int32_t(lf::kHeaderSize) || f.firstRecord < f.snapshotOffset ||
        nodeInfo < f.firstRecord || nodeInfoEnd < nodeInfo || indexAt != nodeInfoEnd || indexEnd < indexAt ||
        count < 0)
        return fail("offsets out of order");
    if (int64_t(indexEnd) + 1 != size)
        return fail("file length does not match the index end");
    if (p[indexEnd] != lf::kEndMark)
        return fail("no end mark");
    // Done in 64 bits so a large count cannot overflow; two records with four-byte entries need
    // exactly eight bytes.
    if (int64_t(indexEnd) - indexAt != int64_t(count) * int64_t(lf::kIndexEntrySize))
        return fail("index size does not match the record count");
    f.snapshot.assign(bytes, size_t(f.snapshotOffset), size_t(f.firstRecord - f.snapshotOffset));

    // Each record's 16-bit length counts its own two bytes, so a length below 2 could never
    // advance and is refused. The walk must land exactly on the node information.
    for (int64_t at = f.firstRecord; at < nodeInfo;) {
        if (at + 2 > nodeInfo)
            return fail("record header past the records");
        const uint16_t len = platform::bytes::GetLE16(p + at);
        if (len < 2 || at + len > nodeInfo)
            return fail("bad record length");
        f.recordOffsets.push_back(int32_t(at));
        f.records.emplace_back(bytes, size_t(at), len);
        at += len;
    }
    if (int64_t(f.records.size()) != count)
        return fail("record count does not match the records");
    for (int32_t i = 0; i < count; ++i) {
        f.index.push_back(field(size_t(indexAt) + size_t(i) * lf::kIndexEntrySize));
        if (f.index.back() != f.recordOffsets[size_t(i)])
            return fail("index entry does not point at its record");
    }

    // User data (type 6) then its version (type 1), which may be missing (length 0).
    auto messageAt = [&](int64_t at, uint8_t type, std::string& out) -> bool {
        if (at + 15 > nodeInfoEnd || p[at + 12] != type)
            return false;
        const uint16_t len = platform::bytes::GetLE16(p + at);
        if (len < 15 || at + len > nodeInfoEnd)
            return false;
        out.assign(bytes, size_t(at), len);
        return true;
    };
    // A user-data message is required at each step; a version message after it is taken only if
    // its type matches, otherwise the next bytes start the next entry.
    for (int64_t at = nodeInfo; at < nodeInfoEnd;) {
        NodeInfo info;
        if (!messageAt(at, 6, info.userData))
            return fail("bad user-data record in the node information");
        at += int64_t(info.userData.size());
        if (messageAt(at, 1, info.version))
            at += int64_t(info.version.size());
        f.nodeInfo.push_back(info);
    }
    return f;
}

}  // namespace testlog
