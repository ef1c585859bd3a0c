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
constexpr size_t kMaxHeader = 64 * 1024;      // a header without its NUL by then is damage

// Where the files of one extraction go and what it has met so far.
struct RecordTarget {
    std::string destFolder;
    std::set<std::string>* written = nullptr;  // names written in this extraction
    std::string* runRecord = nullptr;
    const TProgressProc* progress = nullptr;
};

// Extracts the record whose payload is `count` bytes at `offset` of the volume (a zlib
// stream when `compressed`). A failed save (counted; the first one of the program shown,
// with the record's data length) is no error; a payload that is no file record (no NUL
// after the header, or an empty header) is. The result says what is damaged, "" when
// nothing is. A "*" in the name marks the program to run (the run record is the name
// item; a name whose part before the "*" would leave the folder is refused); else a "*"
// elsewhere in the header makes the whole header the run record, when the part before
// that "*" is a name inside the folder.
std::string ExtractRecord(int fd, int64_t offset, int64_t count, bool compressed, const RecordTarget& target,
                          std::vector<char>& inflateBuffer);

// The details of a failed save with the given system text (see ReportExtractError).
std::string ExtractErrorText(const std::string& systemText, const std::string& path, int64_t dataSize);

}  // namespace UnPack
