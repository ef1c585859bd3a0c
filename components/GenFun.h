#pragma once
// Range and geometry helpers: clamps, a range test that may wrap around, and moving a window
// rectangle back onto the screen.
#include <cstdint>
#include <functional>

// A rectangle of four signed 32-bit integers. The registry keeps it as Left, Top, Right,
// Bottom; window placements use the same four numbers as Left, Top, Width, Height.
struct TRect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;
    bool operator==(const TRect&) const = default;
};

namespace GenFun {

// Max when Value is above Max, else Min when Value is below Min, else Value.
std::uint16_t LimitWord(std::uint16_t Min, std::uint16_t Max, std::uint16_t Value);
std::int32_t LimitInt(std::int32_t Min, std::int32_t Max, std::int32_t Value);
// As LimitInt; a NaN Value gives Min.
double LimitFloat(double Min, double Max, double Value);

// A <= X <= B, or for A > B (a range through the wrap point) X >= A or X <= B.
bool InRangeWrapped(std::int32_t A, std::int32_t B, std::int32_t X);

// R holds Left, Top, Width, Height (in Left, Top, Right, Bottom). Width and Height are cut to
// the screen size, then the rectangle is moved left and up by what sticks out beyond the
// screen's right and bottom edges. Negative Left and Top are left alone.
void KeepRectOnScreen(TRect& R);

struct ScreenSize {
    int Width = 0;
    int Height = 0;
};
// The primary screen's size in pixels; tests replace the source (empty restores the screen).
ScreenSize PrimaryScreenSize();
void SetScreenSizeSource(std::function<ScreenSize()> source);

}  // namespace GenFun
