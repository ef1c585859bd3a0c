// Feeds arbitrary bytes as a package file to the unpacker: every record must be written
// inside the destination folder or refused, damage must end the walk with a report, and
// nothing may crash, hang or allocate without bound.
#include "stub/UnPack.h"
#include "stub/utils/UtilsPump.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string Folder()
{
    static const std::string folder = [] {
        char tmpl[] = "/tmp/fuzz-package-walk-XXXXXX";
        const char* made = mkdtemp(tmpl);
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

void Setup()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    static int64_t now = 0;
    Utils::SetPerfTimeSource([] { return now; });
    Utils::SetYieldXHook([](int ms) { now += ms > 0 ? ms : 1; });
    // A prompt for a further disk is always cancelled.
    Utils::SetMsgBoxExecute([](QWidget*, const std::string&, const std::string&, int, uint32_t, const std::string&) {
        return Utils::IDCANCEL;
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Setup();
    const std::string folder = Folder();
    const std::string path = folder + "/package";
    const std::string dest = folder + "/out";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    bool crc = false;
    std::string runRecord;
    const UnpackResult result = UnpackPackage(path, dest, "agent", crc, {}, "disk <DISK_NUM>", "", "", 0, false, runRecord);
    if (result.outcome == UnpackOutcome::Damaged && (crc || !runRecord.empty()))
        __builtin_trap();
    // Only the package and the destination may exist in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name != "package" && name != "out")
            __builtin_trap();
    }
    std::error_code ec;
    std::filesystem::remove_all(dest, ec);
    return 0;
}
