/*
 * Checks the clamping helpers, the wrapped range test and the rule that pulls a rectangle back
 * onto the screen. A fixed 1280 by 1024 screen size is installed through the size source for the
 * rectangle cases, then removed so the real primary screen is queried.
 */
#include "components/GenFun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(GenFun, Clamps)
{
    // Rows where min exceeds max show that the upper bound is tested first: 7 > 5 gives 5, while 3
    // is not above 5 but is below 10 and so gives 10.
    const struct {
        std::int32_t min, max, value, expect;
    } ints[] = {
        {0, 100, -5, 0},   {0, 100, 150, 100}, {0, 100, 42, 42},  {0, 100, 0, 0},  {0, 100, 100, 100},
        {10, 5, 7, 5},     {10, 5, 3, 10},     {10, 5, 12, 5},    {-10, -5, -7, -7},
    };
    for (const auto& c : ints)
        EXPECT_EQ(GenFun::LimitInt(c.min, c.max, c.value), c.expect) << c.min << ',' << c.max << ',' << c.value;
    EXPECT_EQ(GenFun::LimitWord(100, 60000, 65535), 60000);  // compared unsigned
    EXPECT_EQ(GenFun::LimitWord(100, 60000, 5), 100);
    EXPECT_EQ(GenFun::LimitWord(10, 5, 7), 5);

    const double inf = std::numeric_limits<double>::infinity();
    // NaN fails every comparison yet still yields the minimum, and infinities clamp like ordinary
    // values.
    EXPECT_EQ(GenFun::LimitFloat(1.0, 2.0, std::nan("")), 1.0);
    EXPECT_EQ(GenFun::LimitFloat(1.0, 2.0, inf), 2.0);
    EXPECT_EQ(GenFun::LimitFloat(1.0, 2.0, -inf), 1.0);
    EXPECT_EQ(GenFun::LimitFloat(1.0, 2.0, 1.5), 1.5);
    EXPECT_EQ(GenFun::LimitFloat(2.0, 1.0, 1.5), 1.0);  // Max is tested first
    EXPECT_EQ(GenFun::LimitFloat(2.0, 1.0, 0.5), 2.0);
}

TEST(GenFun, InRangeWrapped)
{
    // When a exceeds b the range wraps past zero, so 350..10 holds 355 and 5 but not 180; both
    // ends count as inside, and 5..5 holds just 5.
    const struct {
        std::int32_t a, b, x;
        bool expect;
    } cases[] = {
        {350, 10, 355, true}, {350, 10, 5, true}, {350, 10, 180, false}, {350, 10, 350, true}, {350, 10, 10, true},
        {10, 20, 10, true},   {10, 20, 20, true}, {10, 20, 21, false},   {10, 20, 9, false},   {5, 5, 5, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GenFun::InRangeWrapped(c.a, c.b, c.x), c.expect) << c.a << ',' << c.b << ',' << c.x;
}

TEST(GenFun, KeepRectOnScreen)
{
    GenFun::SetScreenSizeSource([] { return GenFun::ScreenSize{1280, 1024}; });
    // The last row shows that the sum is not left to overflow: 2147483000 plus a width of 1000
    // passes the int32 limit, yet the left edge becomes 1280 - 1000 = 280.
    const struct {
        TRect in, out;  // Left, Top, Width, Height
    } cases[] = {
        {{1000, 700, 2000, 300}, {0, 700, 1280, 300}},
        {{1500, 0, 400, 300}, {880, 0, 400, 300}},
        {{100, 900, 200, 300}, {100, 724, 200, 300}},
        {{10, 20, 300, 200}, {10, 20, 300, 200}},
        {{-50, -10, 20, 20}, {-50, -10, 20, 20}},  // negatives are the caller's
        {{0, 0, 5000, 5000}, {0, 0, 1280, 1024}},
        {{2147483000, 0, 1000, 10}, {280, 0, 1000, 10}},
    };
    for (const auto& c : cases) {
        TRect r = c.in;
        GenFun::KeepRectOnScreen(r);
        EXPECT_EQ(r, c.out) << c.in.Left << ',' << c.in.Top << ',' << c.in.Right << ',' << c.in.Bottom;
    }
    // An empty source restores the real screen query, so later tests see the actual primary
    // screen.
    GenFun::SetScreenSizeSource({});
    const GenFun::ScreenSize real = GenFun::PrimaryScreenSize();
    EXPECT_GT(real.Width, 0);
}

}  // namespace
