#include "TestSupport.h"

#include "platform/Folders.h"

#include <gtest/gtest.h>

TEST(Folders, FreeDiskBytesAsksTheNearestExistingFolder)
{
    testsupport::TempDir dir;
    const int64_t here = platform::FreeDiskBytes(dir.path());
    EXPECT_GT(here, 0);
    // A path that does not exist yet counts on the drive of the folder that would hold it.
    for (const std::string& path : {dir.file("new"), dir.file("new/deeper/"), dir.file("x/y/z.Z5LOG")})
        EXPECT_NEAR(double(platform::FreeDiskBytes(path)), double(here), 64.0 * 1024 * 1024) << path;
    EXPECT_GT(platform::FreeDiskBytes("relative/not/there"), 0);
    EXPECT_GT(platform::FreeDiskBytes(""), 0);
}
