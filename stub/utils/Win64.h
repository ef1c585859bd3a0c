#pragma once
// 64-bit Windows detection. Linux has none of the entry points it looks for (WOW64, file
// system redirection, native system information), so every answer is "not available":
// false and empty records. Nothing is preloaded at start-up.
#include <cstdint>

namespace Win64 {

// Mirrors the system information record the detection would fill; stays zero here.
struct TSystemInfo {
    uint16_t wProcessorArchitecture = 0;
    uint32_t dwPageSize = 0;
    uint32_t dwNumberOfProcessors = 0;
};

// One registry view only: the 64-bit view flag is the constant false.
constexpr bool GetRegistry64Flag = false;

bool IsWindows64();
bool GetNativeSystemInfoCached(TSystemInfo& info);
bool IsWow64ProcessDyn(int64_t process, bool& wow64);
bool HasWow64FsRedirection();
// The start-up preload of system libraries: nothing to load on Linux.
void PreloadSystemLibraries();

}  // namespace Win64
