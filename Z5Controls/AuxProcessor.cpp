/*
 * Turns one sensor message into altitude, course and pressure readings. ProcessMsg strips the
 * length prefix. ParseString upper-cases the line, clears the per-line flags and chooses a parser
 * by the line's shape: a single comma field is an altimeter or pressure reply, and several fields
 * are a sentence told by the end of its first field. The Set methods convert the number text and,
 * on success, set the value, its valid flag and its bit in Flags.
 */
#include "AuxProcessor.h"

#include "CommaText.h"

#include "platform/Bytes.h"
#include "platform/CommaText.h"
#include "platform/NumberFormat.h"
#include "platform/Text.h"

void TAuxProcessor::ProcessMsg(std::span<const uint8_t> p)
{
    if (p.size() < 2)
        return;
    // The stated length is capped to the bytes after the prefix, so a prefix of 300 on a 10-byte
    // message reads only the 8 text bytes.
    size_t len = platform::bytes::GetLE16(p.data());
    if (len > p.size() - 2)
        len = p.size() - 2;
    ParseString(std::string_view(reinterpret_cast<const char*>(p.data()) + 2, len));
}

void TAuxProcessor::ParseString(std::string_view s)
{
    if (s.empty())
        return;
    // Flags are reset only for a non-empty line, so an empty message leaves the previous line's
    // flags standing.
    AltitudeValid = CourseValid = PressureValid = false;
    Flags = 0;
    const std::string upper = platform::text::UpperCase(s);
    const std::vector<std::string> fields = platform::SplitCommaText(upper);
    if (fields.size() == 1) {
        const std::string& field = fields[0];
        // The whole line must be under 11 characters, so "12.5M" (5 characters) goes to
        // ParseAltitude, while a longer single field ending in M is ignored.
        if (upper.size() < 11 && z5::commatext::EndsWithLoose(field, "M"))
            ParseAltitude(upper);
        else if (field.size() >= 5 && platform::text::StartsWith(field, "*00"))
            ParsePressure(field);
    } else if (fields.size() > 1) {
        if (z5::commatext::EndsWithLoose(fields[0], "DBT"))
            ParseDBT(fields);
        if (z5::commatext::EndsWithLoose(fields[0], "RMC"))
            ParseRMC(fields);
    }
}

void TAuxProcessor::ParseDBT(const std::vector<std::string>& fields)
{
    for (size_t i = 0; i < fields.size(); ++i) {
        // The depth is the field just before the first "M" field; in "$SDDBT,10.5,F,3.2,M,1.7,F"
        // that is fields[3], "3.2". An "M" as the first field gives nothing.
        if (fields[i] == "M") {
            if (i > 0)
                SetAltitude(fields[i - 1]);
            return;
        }
    }
}

void TAuxProcessor::ParseRMC(const std::vector<std::string>& fields)
{
    // Only a sentence of exactly 12 fields is read, and its field 8 is taken as the course; any
    // other count leaves the course unset.
    if (fields.size() == 12)
        SetCourse(fields[8]);
}

void TAuxProcessor::ParseAltitude(std::string_view s)
{
    const size_t m = s.find('M');
    if (m == std::string_view::npos)
        return;
    const size_t p = m + 1;  // 1-based position
    // p > 2 needs at least two characters before the M: "12M" gives "12", while "5M" (p = 2) is
    // ignored.
    if (p > 2)
        SetAltitude(s.substr(0, p - 1));
}

void TAuxProcessor::ParsePressure(std::string_view field)
{
    const bool isBar = platform::text::EndsWithText(field, "BAR");
    const char sep = platform::NumberFormat::DecimalSeparator();
    std::string_view t = field;
    // The text is first cut after its last digit, dot or locale separator, which drops the unit,
    // and then loses its first 5 characters: "*0001123.4BAR" becomes "*0001123.4" and then
    // "123.4".
    const size_t last = t.find_last_of(std::string("0123456789.") + sep);
    t = last == std::string_view::npos ? std::string_view() : t.substr(0, last + 1);
    t = t.size() > 5 ? t.substr(5) : std::string_view();
    SetPressure(t);
    // The conversion runs only on a reading that parsed; a bar reading is stored in psi, so 2 bar
    // becomes about 29.0.
    if (PressureValid && isBar)
        Pressure = double(static_cast<long double>(Pressure) * kBarToPsi);
}

void TAuxProcessor::SetAltitude(std::string_view text)
{
    if (text.empty())
        return;
    double v = 0;
    if (z5::commatext::ToFloat(text, v)) {
        Altitude = v;
        AltitudeValid = true;
        Flags |= afAltitude;
    } else {
        Altitude = 0;
    }
}

void TAuxProcessor::SetCourse(std::string_view text)
{
    if (text.empty())
        return;
    double v = 0;
    if (z5::commatext::ToFloat(text, v)) {
        Course = v;
        CourseValid = true;
        Flags |= afCourse;
    } else {
        Course = 0;
    }
}

void TAuxProcessor::SetPressure(std::string_view text)
{
    double v = 0;
    if (z5::commatext::ToFloat(text, v)) {
        Pressure = v;
        PressureValid = true;
        Flags |= afPressure;
    } else {
        Pressure = 0;
    }
}
