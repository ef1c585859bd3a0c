/*
 * Turns one sensor line into heading, pitch, roll and related readings. ParseString clears Flags
 * and picks a parser by the first character and by whether the line has a comma; each parser sets
 * the fields it reads along with their flag bits. The keyed forms go through RewriteKeyedText,
 * SplitCommaText and ReadKeyedValue, while NMEA sentences are split and read by field position.
 * Fields a line does not carry keep their earlier values unless the parser zeros them first.
 */
#include "CompassProcessor.h"

#include "CommaText.h"

#include "platform/CommaText.h"

#include "platform/Text.h"

#include <cmath>

namespace {

// An NMEA number, or -1 when the field is missing or unreadable (-1 itself means missing).
double NumberOr(const std::vector<std::string>& fields, size_t index, double fallback)
{
    double v = fallback;
    if (index >= fields.size() || !z5::commatext::ToFloat(fields[index], v))
        return fallback;
    return v;
}

bool FieldStartsWith(const std::vector<std::string>& fields, size_t index, char c)
{
    return index < fields.size() && !fields[index].empty() && fields[index][0] == c;
}

bool FieldEquals(const std::vector<std::string>& fields, size_t index, std::string_view text)
{
    return index < fields.size() && fields[index] == text;
}

bool FieldPresent(const std::vector<std::string>& fields, size_t index)
{
    return index < fields.size() && !fields[index].empty();
}

}  // namespace

// Folds an angle back into the range with one step: with 0..360, -10 gives 350, 370 gives 10 and
// 360 gives 0.
double TCompassProcessor::WrapAngle(double a, double max, double min)
{
    if (a < min)
        return max - std::fabs(a);
    if (a > max)
        return a - max + min;
    if (a == max)
        return min;
    return a;
}

std::string TCompassProcessor::RewriteKeyedText(std::string_view s, bool& terminated)
{
    terminated = false;
    std::string out;
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        const char c = s[i];
        if (c == '$')
            continue;
        if (c == '*') {
            terminated = true;
            break;
        }
        // Each upper-case letter starts a new field, so "P-5.6" becomes ",P=-5.6"; digits, signs,
        // dots and lower case pass through unchanged.
        if (c >= 'A' && c <= 'Z') {
            out += ',';
            out += c;
            out += '=';
        } else {
            out += c;
        }
    }
    return out;
}

bool TCompassProcessor::ReadKeyedValue(const std::vector<std::string>& fields, std::string_view name, double& v)
{
    const std::string text = z5::commatext::Value(fields, name);
    if (text.empty())
        return false;
    double parsed = 0;
    if (!z5::commatext::ToFloat(text, parsed)) {
        v = 0;
        return false;
    }
    v = parsed;
    return true;
}

void TCompassProcessor::ParseString(std::string_view s)
{
    // Cleared first, so Flags reports only this line; an empty or unrecognised line leaves it 0.
    Flags = 0;
    if (s.empty())
        return;
    const bool hasComma = s.find(',') != std::string_view::npos;
    const bool hasDot = s.find('.') != std::string_view::npos;
    // A '$' line without commas is the keyed form, with commas it is NMEA, and 'H' starts the
    // other keyed form.
    if (s[0] == '$' && !hasComma)
        ParseKeyedDollar(s);
    else if (s[0] == '$')
        ParseNmea(s);
    else if (s[0] == 'H')
        ParseKeyedH(s, hasDot);
}

void TCompassProcessor::ParseKeyedDollar(std::string_view s)
{
    bool terminated = false;
    const std::vector<std::string> fields = platform::SplitCommaText(RewriteKeyedText(s, terminated));
    // A line without '*' is dropped whole, and every value keeps its earlier reading.
    if (!terminated)
        return;
    // Zeroed so a missing key reads as 0; temperature, the magnetic values and EValue are not
    // zeroed and keep the last line's values when absent.
    Heading = Roll = Pitch = 0;
    if (ReadKeyedValue(fields, "C", Heading))
        Flags |= cfHeading;
    if (ReadKeyedValue(fields, "P", Pitch))
        Flags |= cfPitch;
    if (ReadKeyedValue(fields, "R", Roll))
        Flags |= cfRoll;
    if (ReadKeyedValue(fields, "T", Temperature))
        Flags |= cfTemperature;
    // Y and Z are read only after X succeeds, and the flag needs all three, so a failed Y can
    // still leave a new X.
    if (ReadKeyedValue(fields, "X", MagX) && ReadKeyedValue(fields, "Y", MagY) && ReadKeyedValue(fields, "Z", MagZ))
        Flags |= cfMagnetic;
    double e = 0;
    if (ReadKeyedValue(fields, "E", e)) {
        // Rounded half to even; a value outside 32 bits is not taken.
        const double rounded = std::nearbyint(e);
        if (rounded >= -2147483648.0 && rounded <= 2147483647.0)
            EValue = int32_t(rounded);
    }
}

void TCompassProcessor::ParseKeyedH(std::string_view s, bool hasDot)
{
    bool terminated = false;
    const std::vector<std::string> fields = platform::SplitCommaText(RewriteKeyedText(s, terminated));
    Heading = Roll = Pitch = 0;
    if (ReadKeyedValue(fields, "H", Heading))
        Flags |= cfHeading;
    if (ReadKeyedValue(fields, "P", Pitch))
        Flags |= cfPitch;
    if (ReadKeyedValue(fields, "R", Roll))
        Flags |= cfRoll;
    // One dot anywhere marks the whole line as decimal; without one the integers are tenths, so
    // "H2345P-56R78" gives 234.5, -5.6 and 7.8.
    if (!hasDot) {
        Heading /= 10;
        Pitch /= 10;
        Roll /= 10;
    }
}

void TCompassProcessor::ParseNmea(std::string_view s)
{
    const std::vector<std::string> f = platform::SplitCommaText(s);
    const std::string_view name = f.empty() ? std::string_view() : std::string_view(f[0]);
    // Heading is zeroed for every NMEA line, so a pitch-and-roll sentence also clears it.
    Heading = 0;

    if (z5::commatext::EndsWithLoose(name, "HDG") && f.size() > 5) {
        double h = NumberOr(f, 1, -1);
        if (h != -1) {
            auto apply = [&](size_t valueIndex) {
                const double v = NumberOr(f, valueIndex, 0);
                if (FieldStartsWith(f, valueIndex + 1, 'E'))
                    h += v;
                else if (FieldStartsWith(f, valueIndex + 1, 'W'))
                    h -= v;
                h = WrapAngle(h, 360, 0);
            };
            // HDG fields 2..5 hold deviation and variation, each followed by its E/W letter. When
            // both are present, only the variation is applied: 350 with 15,E gives 365, which
            // wraps to 5.
            if (FieldPresent(f, 4) && FieldPresent(f, 5))
                apply(4);  // variation
            else if (FieldPresent(f, 2) && FieldPresent(f, 3))
                apply(2);  // deviation
            Heading = h;
            Flags |= cfHeading;
        }
    }
    for (const char* sentence : {"HDT", "HDM"}) {
        if (z5::commatext::EndsWithLoose(name, sentence) && f.size() > 1) {
            const double h = NumberOr(f, 1, -1);
            if (h != -1) {
                Heading = h;
                Flags |= cfHeading;
            }
        }
    }
    const bool tro = z5::commatext::EndsWithLoose(name, "TRO") && f.size() > 4;
    const bool trh = z5::commatext::EndsWithLoose(name, "TRH") && f.size() > 6;
    for (const bool isTrh : {false, true}) {
        if (isTrh ? !trh : !tro)
            continue;
        const double p = NumberOr(f, 1, -1);
        if (p != -1) {
            Pitch = FieldEquals(f, 2, "P") ? -p : p;
            Flags |= cfPitch;
        }
        const double r = NumberOr(f, 3, -1);
        if (r != -1) {
            // For TRH the roll direction must be exactly "B"; for TRO it only has to start with
            // 'B'.
            const bool back = isTrh ? FieldEquals(f, 4, "B") : FieldStartsWith(f, 4, 'B');
            Roll = back ? -r : r;
            Flags |= cfRoll;
        }
        if (isTrh) {
            const double a = NumberOr(f, 5, -1);
            if (a != -1) {
                // Field 5 is in g and is turned into m/s²: 0.5 gives 4.903325, negated when field
                // 6 starts with 'O'.
                Acceleration = (FieldStartsWith(f, 6, 'O') ? -a : a) * kGravity;
                Flags |= cfAcceleration;
            }
        }
    }
}
