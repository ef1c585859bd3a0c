/*
 * Checks that every Windows 64-bit query says no: calls return false, the registry flag is false,
 * and preloading libraries returns.
 */
#include "stub/utils/Win64.h"

#include <gtest/gtest.h>

TEST(Win64Test, NothingOfWindows64Exists)
{
    Win64::TSystemInfo info;
    // The page size and the WOW64 flag start non-zero so the test can see the calls clear their
    // outputs.
    info.dwPageSize = 7;
    EXPECT_FALSE(Win64::GetNativeSystemInfoCached(info));
    EXPECT_EQ(info.dwPageSize, 0u);
    bool wow64 = true;
    EXPECT_FALSE(Win64::IsWow64ProcessDyn(0, wow64));
    EXPECT_FALSE(wow64);
    EXPECT_FALSE(Win64::HasWow64FsRedirection());
    EXPECT_FALSE(Win64::IsWindows64());
    EXPECT_FALSE(Win64::GetRegistry64Flag);
    Win64::PreloadSystemLibraries();
}
