#pragma once
// Reads the lines of heading and attitude sensors: NMEA heading sentences (HDG, HDT,
// HDM), pitch-and-roll sentences (TRO, TRH), and two keyed forms where each value follows
// a key letter ("$C234.5P1.2R3.4T20*5A" and "H2345P-56R78"). Flags says what the last
// line delivered.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TCompassProcessor {
public:
    enum : uint8_t {
        cfHeading = 0x01,
        cfRoll = 0x02,
        cfPitch = 0x04,
        cfTemperature = 0x08,
        cfMagnetic = 0x10,
        cfAcceleration = 0x20,
    };
    static constexpr double kGravity = 9.80665;

    double Heading = 0;
    double Roll = 0;
    double Pitch = 0;
    double Acceleration = 0;
    uint8_t Flags = 0;
    double MagX = 0;
    double MagY = 0;
    double MagZ = 0;
    double Temperature = 0;
    int32_t EValue = 0;

    void ParseString(std::string_view S);

    // Keyed line to comma text: ",C=234.5,P=1.2" from "$C234.5P1.2*xx". The last character
    // is never looked at; '*' ends the scan and sets Terminated.
    static std::string RewriteKeyedText(std::string_view S, bool& Terminated);
    // The value of key Name in the split keyed line. Empty or missing: false, V unchanged;
    // not a number: V := 0, false.
    static bool ReadKeyedValue(const std::vector<std::string>& Fields, std::string_view Name, double& V);
    static double WrapAngle(double A, double Max, double Min);

private:
    void ParseKeyedDollar(std::string_view S);
    void ParseKeyedH(std::string_view S, bool HasDot);
    void ParseNmea(std::string_view S);
};
