#pragma once
// Reads the text lines of auxiliary sensors (NMEA depth and course sentences, short
// altimeter replies such as "12.5M", pressure replies beginning "*00") and keeps the last
// altitude, course and pressure. The valid flags and Flags describe the last line only;
// the values keep their last reading.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class TAuxProcessor {
public:
    enum : uint8_t { afAltitude = 0x01, afCourse = 0x02, afPressure = 0x04 };
    static constexpr long double kBarToPsi = 14.5037681L;  // applied in extended precision

    double Altitude = 0;
    bool AltitudeValid = false;
    double Course = 0;
    bool CourseValid = false;
    double Pressure = 0;
    bool PressureValid = false;
    uint8_t Flags = 0;

    // P = a u16 LE text length followed by the text; only the bytes present are read.
    void ProcessMsg(std::span<const uint8_t> P);
    void ParseString(std::string_view S);

    void ParseDBT(const std::vector<std::string>& Fields);
    void ParseRMC(const std::vector<std::string>& Fields);
    void ParseAltitude(std::string_view S);
    void ParsePressure(std::string_view Field);
    // A failed conversion sets the value to 0 and leaves the flags as they are.
    void SetAltitude(std::string_view Text);
    void SetCourse(std::string_view Text);
    void SetPressure(std::string_view Text);
};
