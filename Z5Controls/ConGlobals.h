#pragma once
// The global settings node: owns the environmental values every sonar application shares
// (speed of sound, latitude and gravity, density, barometric pressures, two short-lived
// external values) and the sidebar and GPS settings. Node 244, class GLOBALS, priority 255.
// A change is stored clamped, announced through the value's notify list, then sent to the
// other global nodes as an mtGlobal message; a value received that way is applied,
// announced and logged but not sent again, so two global nodes never echo each other.
//
// The mtGlobal message, prepared once and reused (24 bytes, little-endian):
//
//   offset size field
//        0    2 Len 24
//        2    8 TimeStamp  the node's time at each send
//       10    1 DestNode   244
//       11    1 SrcNode    the node's number at creation (0 for a node made in code)
//       12    1 MsgType    60 (mtGlobal)
//       13    1 Sequence   0x80
//       14    1 Node       as SrcNode
//       15    1 index      TGlobalIndex
//       16    8 value      f64
#include "AuxProcessor.h"
#include "CompassProcessor.h"
#include "ConNode.h"
#include "IconDefs.h"
#include "NotifyList.h"

#include <array>
#include <cstdint>
#include <string>

class TConGlobals : public TConNode {
    Q_OBJECT
public:
    static constexpr TNodes kGlobalsNode = 244;
    static constexpr uint8_t kGlobalsPriority = 255;
    static constexpr size_t kGlobalMsgSize = 24;
    // The registry path under which a log's settings are replayed.
    static constexpr const char* kReplayRegPath = "\\Z5Log\\SOFTWARE\\Brenlowe\\Kelvor";

    // Value indexes of mtGlobal.
    enum TGlobalIndex : uint8_t {
        giSoundSpeed, giLatitude, giDensity, giBaroPressure, giMeasuredPressure, giCorrectedPressure,
        giTimedValue6, giTimedValue7
    };
    // The notify lists, in their order; the reserved ones are never notified here.
    enum TGlobalList {
        glSoundSpeed, glReserved1, glLatitude, glGravity, glDensity, glBaroPressure, glMeasuredPressure,
        glCorrectedPressure, glLocalTimedValue, glBaroHeight, glBaroOffset, glTimedValue6, glTimedValue7,
        glReserved13, glSerInputs, glReserved15, glReserved16, glReserved17, glTextBoxes, glIcons,
        glCount
    };

    struct TSerInputStatus {
        bool Alive = false;
        int32_t Countdown = 0;
    };

    explicit TConGlobals(QObject* parent = nullptr);
    ~TConGlobals() override;

    std::array<TNotifyList, glCount> Lists;
    TNotifyList AuxDataList;  // an mtAuxData message was processed
    std::string AuxText;
    TAuxProcessor AuxProcessor;
    TCompassProcessor CompassProcessor;
    TNotifyList ExtraList;  // there for applications; never notified here
    std::array<TSerInputStatus, 4> SerInputStatus{};

    // GPS settings (registry key "GPS"), one byte each.
    uint8_t LatLonMsg = 0;
    uint8_t CogSogMsg = 0;
    uint8_t HeadingMsg = 0;
    uint8_t SetTimeMsg = 0;
    bool LLtoEN = false;
    uint8_t Ellipsoid = 9;  // "Worldwide"

    double SoundSpeed = 1475;
    double Latitude = 43.2;
    double Gravity = 0;
    double Density = 1.047;
    double BaroPressure = 1000;
    double LocalTimedValue = 0;
    double BaroOffset = 0;
    double BaroHeight = 0;
    double CorrectedPressure = 1000;
    double MeasuredPressure = 1000;
    bool LocalTimedValueValid = false;
    int32_t LocalTimedCountdown = 0;
    bool TimedValue6Valid = false;
    double TimedValue6 = 0;
    int32_t TimedValue6Countdown = 0;
    bool TimedValue7Valid = false;
    double TimedValue7 = 0;
    int32_t TimedValue7Countdown = 0;

    std::array<uint8_t, kGlobalMsgSize> GlobalMsg{};

    std::array<std::string, 9> TextBoxes;  // 1..8
    IconDefs::TIconArray Icons;
    std::array<int32_t, 8> SerInputs{};
    int32_t NumSerInputs = 0;
    bool ReplayMode = false;

    void SetSoundSpeed(double Value);
    void SetLatitude(double Value);
    void SetDensity(double Value);
    void SetBaroPressure(double Value);
    void SetMeasuredPressure(double Value);
    void SetCorrectedPressure(double Value);
    void SetBaroHeight(double Value);
    void SetBaroOffset(double Value);
    void SetTimedValue6(double Value);
    void SetTimedValue7(double Value);

    // Logs (when Log is set) and sends one value to the other global nodes; nothing without
    // an exchange or for an index above 7. A received value being applied is logged but not
    // sent.
    void SendGlobal(uint8_t Index, bool Log);
    void UpdateGravity();
    void UpdateCorrectedPressure();
    double GlobalValue(uint8_t Index) const;

    // Reads the registry (never writes it back) and takes node 244. False without a
    // registry component or with an empty Key.
    bool LoadSettings();
    bool LoadGPSSettings();
    bool LoadTextBox(int Index);  // 1..8
    void LoadTextBoxes();
    bool LoadIcon(int Index);  // 0..2
    void LoadIcons();
    bool LoadSerInput(int Index);  // 0..7
    void LoadSerInputs();

    void SetConnected(bool Value) override;
    void TimerTick(QObject* Sender) override;
    void DoConNodeListChanged(TNodes nd) override;
    void Write(const TConMsg& Msg) override;

private:
    bool CanLoad() const;
    void ApplyAuxData(const TConMsg& Msg, size_t Size);
    void ApplyGlobal(const TConMsg& Msg);

    bool m_applyingReceived = false;
};
