/*
 * Clamps a value into a range and tests membership in a range that may wrap past its end, using
 * plain comparisons.
 */
#include "GenFun.h"

#include <cmath>

// Plain arithmetic, without Qt; the screen routines are in GenFunScreen.cpp.
namespace GenFun {

// With Min above Max the Max test wins, e.g. Min 10, Max 5, Value 7 gives 5.
std::uint16_t LimitWord(std::uint16_t Min, std::uint16_t Max, std::uint16_t Value)
{
    if (Value > Max)
        return Max;
    if (Value < Min)
        return Min;
    return Value;
}

std::int32_t LimitInt(std::int32_t Min, std::int32_t Max, std::int32_t Value)
{
    if (Value > Max)
        return Max;
    if (Value < Min)
        return Min;
    return Value;
}

double LimitFloat(double Min, double Max, double Value)
{
    // Every comparison with NaN is false, so without this test a NaN would pass both checks and be
    // returned unchanged.
    if (std::isnan(Value))
        return Min;
    if (Value > Max)
        return Max;
    if (Value < Min)
        return Min;
    return Value;
}

// For A 350, B 10: X 355 and X 5 are inside, X 180 is outside.
bool InRangeWrapped(std::int32_t A, std::int32_t B, std::int32_t X)
{
    if (A <= B)
        return A <= X && X <= B;
    return X >= A || X <= B;
}

}  // namespace GenFun
