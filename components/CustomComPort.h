#pragma once
// The settings of the terminal library's port and their persistence in one registry section
// through a TRegistryCtrl. Every setting is stored as the library's own text form:
//   rates "110" .. "115200" and "Custom"; stop bits "1", "1.5", "2"; data bits "5" .. "8";
//   parity "None", "Odd", "Even", "Mark", "Space"; flow presets "Hardware", "Software",
//   "None", "Custom"; RTS "Disable", "Enable", "Handshake", "Toggle"; DTR "Disable",
//   "Enable", "Handshake"; Booleans "Yes", "No"; characters "#<code>".
#include "components/RegistryCtrl.h"

#include <QPointer>

#include <cstdint>
#include <stdexcept>
#include <string>

// The library's port error, with its code.
class ECustomComPort : public std::runtime_error {
public:
    ECustomComPort(int code, const std::string& text) : std::runtime_error(text), Code(code) {}
    int Code;
};

class TCustomComPort {
public:
    // The library's own settings. Their ordinals are the library's (brCustom comes first, so
    // br9600 here is not TDcComPort's br9600); they are stored only as the texts below, never
    // as numbers, and kLast... is the highest ordinal that has a text.
    enum TBaudRate : std::uint8_t {
        brCustom, br110, br300, br600, br1200, br2400, br4800, br9600, br14400, br19200, br38400, br56000, br57600,
        br115200
    };
    static constexpr TBaudRate kLastBaudRate = br115200;
    enum TStopBits : std::uint8_t { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
    static constexpr TStopBits kLastStopBits = sbTwoStopBits;
    enum TDataBits : std::uint8_t { dbFive, dbSix, dbSeven, dbEight };
    static constexpr TDataBits kLastDataBits = dbEight;
    enum TParityBits : std::uint8_t { prNone, prOdd, prEven, prMark, prSpace };
    static constexpr TParityBits kLastParityBits = prSpace;
    enum TFlowControl : std::uint8_t { fcHardware, fcSoftware, fcNone, fcCustom };
    static constexpr TFlowControl kLastFlowControl = fcCustom;
    enum TRTSFlowControl : std::uint8_t { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };
    static constexpr TRTSFlowControl kLastRTSFlowControl = rtsToggle;
    enum TDTRFlowControl : std::uint8_t { dtrDisable, dtrEnable, dtrHandshake };
    static constexpr TDTRFlowControl kLastDTRFlowControl = dtrHandshake;
    // Groups of stored settings, tested as bits of StoredProps.
    enum TStoredProp : std::uint8_t { spBasic, spFlowControl, spBuffer, spTimeouts, spParity, spOthers };
    static constexpr std::uint8_t kAllStoredProps = 0x3F;
    static constexpr int kLoadFailedCode = 17;

    struct TParity {
        TParityBits Bits = prNone;
        bool Check = false;
        bool Replace = false;
        char ReplaceChar = 0;
    };
    struct TFlowSettings {
        TRTSFlowControl ControlRTS = rtsDisable;
        TDTRFlowControl ControlDTR = dtrDisable;
        bool DSRSensitivity = false;
        bool OutCTSFlow = false;
        bool OutDSRFlow = false;
        bool TxContinueOnXoff = false;
        bool XonXoffIn = false;
        bool XonXoffOut = false;
        char XoffChar = 19;
        char XonChar = 17;
    };
    struct TBuffer {
        int InputSize = 1024;
        int OutputSize = 1024;
    };
    struct TTimeouts {
        int ReadInterval = -1;
        int ReadTotalConstant = 0;
        int ReadTotalMultiplier = 0;
        int WriteTotalConstant = 1000;
        int WriteTotalMultiplier = 100;
    };

    std::string Port = "COM1";
    TBaudRate BaudRate = br9600;
    int CustomBaudRate = 9600;
    TStopBits StopBits = sbOneStopBit;
    TDataBits DataBits = dbEight;
    TParity Parity;
    TFlowSettings FlowControl;
    char EventChar = 10;
    bool DiscardNull = false;
    TBuffer Buffer;
    TTimeouts Timeouts;
    std::uint8_t StoredProps = kAllStoredProps;

    // The section every value goes to (resolved by RegCtrl like any key) and the registry
    // component (not owned). Without both, storing and loading do nothing.
    std::string RegSection;
    QPointer<TRegistryCtrl> RegCtrl;

    // The flow-control preset the current settings match ("Custom" when none).
    TFlowControl FlowControlPreset() const;
    // Applies a preset's settings; fcCustom changes nothing.
    void SetFlowControlPreset(TFlowControl Value);

    // Changed settings are applied together at the outermost EndUpdate.
    void BeginUpdate() { ++m_updateCount; }
    void EndUpdate();
    bool InUpdate() const { return m_updateCount > 0; }
    int AppliedCount() const { return m_applied; }

    // Writes the groups of StoredProps in the order basic, others, parity, buffer,
    // time-outs, flow control. Registry errors pass to the caller; values already written stay.
    void StoreToRegistryCtrl();
    // Reads the same groups with their defaults and applies them; any error becomes
    // ECustomComPort(17, "Failed to load settings") and the values applied before it stay.
    void LoadFromRegistryCtrl();

private:
    bool Stores(TStoredProp Group) const { return (StoredProps >> Group) & 1; }
    int m_updateCount = 0;
    int m_applied = 0;
};

// The library's text forms; the readers raise ECustomComPort for a text they do not know.
// An ordinal past its enum's last writes as the enum's first text.
namespace ComPortText {
std::string BaudRateToStr(TCustomComPort::TBaudRate Value);
TCustomComPort::TBaudRate StrToBaudRate(const std::string& Text);
std::string StopBitsToStr(TCustomComPort::TStopBits Value);
TCustomComPort::TStopBits StrToStopBits(const std::string& Text);
std::string DataBitsToStr(TCustomComPort::TDataBits Value);
TCustomComPort::TDataBits StrToDataBits(const std::string& Text);
std::string ParityToStr(TCustomComPort::TParityBits Value);
TCustomComPort::TParityBits StrToParity(const std::string& Text);
std::string FlowControlToStr(TCustomComPort::TFlowControl Value);
TCustomComPort::TFlowControl StrToFlowControl(const std::string& Text);
std::string RTSToStr(TCustomComPort::TRTSFlowControl Value);
TCustomComPort::TRTSFlowControl StrToRTS(const std::string& Text);
std::string DTRToStr(TCustomComPort::TDTRFlowControl Value);
TCustomComPort::TDTRFlowControl StrToDTR(const std::string& Text);
std::string BoolToStr(bool Value);
bool StrToBool(const std::string& Text);
std::string CharToStr(char Value);
char StrToChar(const std::string& Text);
}  // namespace ComPortText
