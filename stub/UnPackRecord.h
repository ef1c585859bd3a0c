#pragma once
// One file record of a package on its way into the destination folder (used by the
// unpacker only): its payload is read from the volume in slices, as stored or through
// zlib, and handed to a sink that gathers the header up to its NUL, checks the name, makes
// the file and writes the data. Memory stays bounded whatever the record claims.
#include "KProgBar.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace UnPack {

constexpr size_t kReadSlice = 64 * 1024;      // read from the volume at a time
constexpr size_t kInflateChunk = 256 * 1024;  // inflated at a time
constexpr size_t kMaxHeader = 64 * 1024;      // a header without its NUL by then is skipped

// Where the files of one extraction go and what it has met so far.
struct RecordTarget {
    std::string destFolder;
    std::set<std::string>* written = nullptr;  // names written in this extraction
    std::string* runRecord = nullptr;
    const TProgressProc* progress = nullptr;
};

// Extracts the record whose payload is `count` bytes at `offset` of the volume (a zlib
// stream when `compressed`). A skipped record or a failed save (counted, the first one
// shown) is no error; the result says what is damaged, "" when nothing is.
std::string ExtractRecord(int fd, int64_t offset, int64_t count, bool compressed, const RecordTarget& target,
                          std::vector<char>& inflateBuffer);

// The details of a failed save with the given system text (see ReportExtractError).
std::string ExtractErrorText(const std::string& systemText, const std::string& path, int64_t dataSize);

}  // namespace UnPack
