#include "Win64.h"

namespace Win64 {

bool GetNativeSystemInfoCached(TSystemInfo& info)
{
    info = TSystemInfo{};
    return false;  // the entry point does not exist
}

bool IsWow64ProcessDyn(int64_t, bool& wow64)
{
    wow64 = false;
    return false;
}

bool HasWow64FsRedirection() { return false; }

bool IsWindows64()
{
    // All five conditions need Windows entry points; the first already fails.
    static const bool is64 = [] {
        TSystemInfo info;
        bool wow64 = false;
        return GetNativeSystemInfoCached(info) && IsWow64ProcessDyn(0, wow64) && wow64 && HasWow64FsRedirection();
    }();
    return is64;
}

void PreloadSystemLibraries() {}

}  // namespace Win64
