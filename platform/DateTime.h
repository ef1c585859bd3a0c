#pragma once
// Date-time values as the system keeps them: days since 30 December 1899, local time,
// the fraction being the time of day. One place converts to and from the clock.
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

using TDateTime = double;

struct DateTimeParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    int dayOfWeek = 7;  // 1 = Monday .. 7 = Sunday
};

// Local "now"; tests replace the clock with SetNowSource.
TDateTime Now();
void SetNowSource(std::function<TDateTime()> source);  // empty function restores the system clock

TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int millisecond = 0);
// Splits a value into its parts; the time of day is rounded to whole milliseconds.
DateTimeParts DecodeDateTime(TDateTime value);

// Local time of a Unix time in milliseconds, and back.
TDateTime FromUnixMs(int64_t unixMs);
int64_t ToUnixMs(TDateTime value);

// Formats with the tokens yyyy, yy, mm, dd, hh, nn, ss, zzz (other text is copied).
std::string FormatDateTime(const std::string& format, TDateTime value);

}  // namespace platform
