/*
 * Converts between TDateTime values, civil dates, Unix milliseconds and formatted text.
 * EncodeDateTime and DecodeDateTime are the core pair: DaysFromCivil and CivilFromDays map civil
 * dates to and from days since 1970-01-01, and a fixed 25569-day offset moves those counts to the
 * 1899 epoch. FromUnixMs and ToUnixMs go through the C library's local-time calls, so their
 * results depend on the process time zone. Now reads the system clock unless SetNowSource has
 * installed a non-empty replacement.
 */
#include "DateTime.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace platform {

namespace {
// Created on first use; an empty function means Now falls back to the system clock.
std::function<TDateTime()>& NowSource()
{
    static std::function<TDateTime()> source;
    return source;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Years start in March here, so January and February count in the previous year and the leap
    // day ends a year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day within the March-based year: March 1 gives (153*0+2)/5+0 = 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Worked check: 1970-01-01 gives era 4, yoe 369, doy 306, doe 135080, and 584388+135080-719468
    // = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day)
{
    // Reverses DaysFromCivil by shifting back to a count from March 1 of year 0, then splitting it
    // into 400-year eras of 146097 days.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March, so values 10 and 11 are January and February of the next civil
    // year, hence the year bump below.
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

// 1899-12-30 lies 25569 days before 1970-01-01, so a Unix day count plus this is a TDateTime day
// count.
constexpr int64_t kDaysFrom1899To1970 = 25569;
constexpr int64_t kMsPerDay = 86400000;
}  // namespace

void SetNowSource(std::function<TDateTime()> source) { NowSource() = std::move(source); }

TDateTime Now()
{
    if (NowSource())
        return NowSource()();
    const auto now = std::chrono::system_clock::now();
    return FromUnixMs(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    // For 1970-01-01, this gives 0 + 25569 = 25569.
    const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kDaysFrom1899To1970;
    // Time of day as a share of 86400000 ms: 12:00 gives 0.5.
    const double fraction = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / kMsPerDay;
    // Before 1899-12-30 the integral part counts backwards and the fraction stays positive.
    return days >= 0 ? days + fraction : days - fraction;
}

DateTimeParts DecodeDateTime(TDateTime value)
{
    DateTimeParts p;
    // NaN or infinity yields the defaulted DateTimeParts.
    if (!std::isfinite(value))
        return p;
    double whole = std::trunc(value);
    // Uses the fraction's magnitude, because negative values keep a positive time of day, as
    // EncodeDateTime builds them.
    int64_t ms = std::llround(std::fabs(value - whole) * kMsPerDay);
    int64_t days = static_cast<int64_t>(whole);
    // Rounding can reach a whole day: 0.9999999999 becomes 86400000 ms, which carries one day away
    // from zero.
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        days += value >= 0 ? 1 : -1;
    }
    CivilFromDays(days - kDaysFrom1899To1970, p.year, p.month, p.day);
    p.hour = static_cast<int>(ms / 3600000);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.millisecond = static_cast<int>(ms % 1000);
    const int64_t unixDays = days - kDaysFrom1899To1970;  // 1970-01-01 was a Thursday
    // Shifts so that Monday is 1: unixDays 0 (a Thursday) gives (0+3)%7+1 = 4.
    p.dayOfWeek = static_cast<int>(((unixDays % 7 + 7) % 7 + 3) % 7) + 1;
    return p;
}

TDateTime FromUnixMs(int64_t unixMs)
{
    // Floors instead of truncating, so that millis stays in 0..999: -1 ms gives seconds -1 and
    // millis 999.
    const time_t seconds = static_cast<time_t>(unixMs >= 0 ? unixMs / 1000 : (unixMs - 999) / 1000);
    const int millis = static_cast<int>(unixMs - static_cast<int64_t>(seconds) * 1000);
    struct tm local {};
    localtime_r(&seconds, &local);
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec, millis);
}

int64_t ToUnixMs(TDateTime value)
{
    const DateTimeParts p = DecodeDateTime(value);
    struct tm local {};
    local.tm_year = p.year - 1900;
    local.tm_mon = p.month - 1;
    local.tm_mday = p.day;
    local.tm_hour = p.hour;
    local.tm_min = p.minute;
    local.tm_sec = p.second;
    // -1 lets mktime decide whether daylight saving applies to this local time.
    local.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&local)) * 1000 + p.millisecond;
}

std::string FormatDateTime(const std::string& format, TDateTime value)
{
    const DateTimeParts p = DecodeDateTime(value);
    // Pads to at least two digits; wider values are kept whole.
    auto two = [](int v) {
        std::string s = std::to_string(v);
        return s.size() < 2 ? "0" + s : s;
    };
    std::string out;
    for (size_t i = 0; i < format.size();) {
        // Longer tokens are tested first, so "yyyy" wins over "yy" and each match consumes its
        // letters.
        auto at = [&](const char* token) { return format.compare(i, std::char_traits<char>::length(token), token) == 0; };
        // Years below 1000 are zero-padded to four digits, so 999 gives 0999.
        if (at("yyyy")) { std::string y = std::to_string(p.year); out += std::string(y.size() < 4 ? 4 - y.size() : 0, '0') + y; i += 4; }
        else if (at("yy")) { out += two(p.year % 100); i += 2; }
        else if (at("mm")) { out += two(p.month); i += 2; }
        else if (at("dd")) { out += two(p.day); i += 2; }
        else if (at("hh")) { out += two(p.hour); i += 2; }
        else if (at("nn")) { out += two(p.minute); i += 2; }
        else if (at("ss")) { out += two(p.second); i += 2; }
        else if (at("zzz")) { std::string z = std::to_string(p.millisecond); out += std::string(3 - z.size(), '0') + z; i += 3; }
        else { out += format[i]; ++i; }
    }
    return out;
}

}  // namespace platform
