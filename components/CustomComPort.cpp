/*
 * Converts each port setting to and from its stored text through tables indexed by enum ordinal,
 * and writes or reads the setting groups chosen by StoredProps in one registry section of RegCtrl.
 * The single flow-control preset is derived from the detailed flow flags when storing, and rebuilt
 * from them when loading. Loading runs inside BeginUpdate/EndUpdate, so the whole load counts as
 * one applied change. Any error while loading surfaces as ECustomComPort with kLoadFailedCode.
 */
#include "CustomComPort.h"

#include "platform/StrictNumbers.h"
#include "platform/Text.h"

#include <iterator>

namespace {

using Port = TCustomComPort;

// Each table's position equals the enum ordinal it names, e.g. kBaudTexts[7] is "9600" for br9600,
// so ToText and FromText need no other mapping.
const char* const kBaudTexts[] = {"Custom", "110",   "300",   "600",   "1200",  "2400",  "4800",
                                  "9600",   "14400", "19200", "38400", "56000", "57600", "115200"};
const char* const kStopTexts[] = {"1", "1.5", "2"};
const char* const kDataTexts[] = {"5", "6", "7", "8"};
const char* const kParityTexts[] = {"None", "Odd", "Even", "Mark", "Space"};
const char* const kFlowTexts[] = {"Hardware", "Software", "None", "Custom"};
const char* const kRTSTexts[] = {"Disable", "Enable", "Handshake", "Toggle"};
const char* const kDTRTexts[] = {"Disable", "Enable", "Handshake"};
// Keeps each table one entry longer than its enum's last ordinal, so adding an enum value without
// its text fails to compile.
static_assert(std::size(kBaudTexts) == Port::kLastBaudRate + 1u);
static_assert(std::size(kStopTexts) == Port::kLastStopBits + 1u);
static_assert(std::size(kDataTexts) == Port::kLastDataBits + 1u);
static_assert(std::size(kParityTexts) == Port::kLastParityBits + 1u);
static_assert(std::size(kFlowTexts) == Port::kLastFlowControl + 1u);
static_assert(std::size(kRTSTexts) == Port::kLastRTSFlowControl + 1u);
static_assert(std::size(kDTRTexts) == Port::kLastDTRFlowControl + 1u);

// Code 0 here, unlike the load failure; the message quotes the text as it was given, before
// trimming.
[[noreturn]] void BadText(const char* what, const std::string& text)
{
    throw ECustomComPort(0, "\"" + text + "\" is not a valid " + what);
}

// An ordinal past the table falls back to entry 0, e.g. BaudRateToStr(TBaudRate(20)) writes
// "Custom" and FlowControlToStr of an out-of-range value writes "Hardware".
template <std::size_t N>
std::string ToText(const char* const (&table)[N], unsigned value)
{
    return value < N ? table[value] : table[0];
}

// Trims first, then takes the first entry that SameText accepts, e.g. " 9600 " gives index 7,
// br9600; no match throws through BadText, so the loop's end is never passed.
template <typename E, std::size_t N>
E FromText(const char* const (&table)[N], const std::string& text, const char* what)
{
    const std::string_view t = platform::text::TrimView(text);
    for (std::size_t i = 0; i < N; ++i)
        if (platform::text::SameText(t, table[i]))
            return static_cast<E>(i);
    BadText(what, text);
}

}  // namespace

namespace ComPortText {

std::string BaudRateToStr(Port::TBaudRate Value) { return ToText(kBaudTexts, Value); }
Port::TBaudRate StrToBaudRate(const std::string& Text) { return FromText<Port::TBaudRate>(kBaudTexts, Text, "baud rate"); }
std::string StopBitsToStr(Port::TStopBits Value) { return ToText(kStopTexts, Value); }
Port::TStopBits StrToStopBits(const std::string& Text) { return FromText<Port::TStopBits>(kStopTexts, Text, "stop bits"); }
std::string DataBitsToStr(Port::TDataBits Value) { return ToText(kDataTexts, Value); }
Port::TDataBits StrToDataBits(const std::string& Text) { return FromText<Port::TDataBits>(kDataTexts, Text, "data bits"); }
std::string ParityToStr(Port::TParityBits Value) { return ToText(kParityTexts, Value); }
Port::TParityBits StrToParity(const std::string& Text) { return FromText<Port::TParityBits>(kParityTexts, Text, "parity"); }
std::string FlowControlToStr(Port::TFlowControl Value) { return ToText(kFlowTexts, Value); }
Port::TFlowControl StrToFlowControl(const std::string& Text)
{
    return FromText<Port::TFlowControl>(kFlowTexts, Text, "flow control");
}
std::string RTSToStr(Port::TRTSFlowControl Value) { return ToText(kRTSTexts, Value); }
Port::TRTSFlowControl StrToRTS(const std::string& Text) { return FromText<Port::TRTSFlowControl>(kRTSTexts, Text, "RTS control"); }
std::string DTRToStr(Port::TDTRFlowControl Value) { return ToText(kDTRTexts, Value); }
Port::TDTRFlowControl StrToDTR(const std::string& Text) { return FromText<Port::TDTRFlowControl>(kDTRTexts, Text, "DTR control"); }

std::string BoolToStr(bool Value) { return Value ? "Yes" : "No"; }

// Only the two texts Yes and No are accepted; "true", "1" or an empty value throw.
bool StrToBool(const std::string& Text)
{
    const std::string_view t = platform::text::TrimView(Text);
    if (platform::text::SameText(t, "Yes"))
        return true;
    if (platform::text::SameText(t, "No"))
        return false;
    BadText("Boolean", Text);
}

// Goes through unsigned char so that bytes above 127 write as 128..255 rather than negative
// numbers on a signed char, e.g. '\xFF' gives "#255" and EventChar 10 gives "#10".
std::string CharToStr(char Value)
{
    std::string text(1, '#');
    text += std::to_string(static_cast<unsigned char>(Value));
    return text;
}

// Needs '#' and at least one more character, then an integer from 0 to 255; "#", "10", "#256" and
// "#-1" all throw.
char StrToChar(const std::string& Text)
{
    const std::string_view t = platform::text::TrimView(Text);
    if (t.size() >= 2 && t.front() == '#') {
        const auto code = platform::ParseStrictInt(t.substr(1));
        if (code && *code >= 0 && *code <= 255)
            return static_cast<char>(*code);
    }
    BadText("character", Text);
}

}  // namespace ComPortText

using namespace ComPortText;

// Any DSR, DTR or TxContinueOnXoff setting rules out every preset. The rest must match one pattern
// exactly: a mixed setting such as XonXoffIn without XonXoffOut, or RTS Enable or Toggle, gives
// fcCustom. Each preset applied by SetFlowControlPreset reads back as the same preset.
TCustomComPort::TFlowControl TCustomComPort::FlowControlPreset() const
{
    const TFlowSettings& f = FlowControl;
    if (f.OutDSRFlow || f.DSRSensitivity || f.TxContinueOnXoff || f.ControlDTR != dtrDisable)
        return fcCustom;
    if (f.ControlRTS == rtsHandshake && f.OutCTSFlow && !f.XonXoffIn && !f.XonXoffOut)
        return fcHardware;
    if (f.ControlRTS == rtsDisable && !f.OutCTSFlow && f.XonXoffIn && f.XonXoffOut)
        return fcSoftware;
    if (f.ControlRTS == rtsDisable && !f.OutCTSFlow && !f.XonXoffIn && !f.XonXoffOut)
        return fcNone;
    return fcCustom;
}

// Resets DTR, DSR and TxContinueOnXoff so that FlowControlPreset recognises the result; XonChar
// and XoffChar are left as they are.
void TCustomComPort::SetFlowControlPreset(TFlowControl Value)
{
    if (Value == fcCustom)
        return;
    TFlowSettings& f = FlowControl;
    f.ControlDTR = dtrDisable;
    f.OutDSRFlow = false;
    f.DSRSensitivity = false;
    f.TxContinueOnXoff = false;
    f.ControlRTS = Value == fcHardware ? rtsHandshake : rtsDisable;
    f.OutCTSFlow = Value == fcHardware;
    f.XonXoffIn = f.XonXoffOut = Value == fcSoftware;
}

// An EndUpdate with no open update is ignored. Only the outermost one counts: Begin, Begin, End,
// End raises m_applied once.
void TCustomComPort::EndUpdate()
{
    if (m_updateCount > 0 && --m_updateCount == 0)
        ++m_applied;
}

// StoredProps picks the groups by bit number, e.g. 0x21 writes only basic (bit 0) and others (bit
// 5). CustomBaudRate is written only for brCustom, so a stale value is left in the section
// otherwise.
void TCustomComPort::StoreToRegistryCtrl()
{
    if (!RegCtrl || RegSection.empty())
        return;
    TRegistryCtrl& r = *RegCtrl;
    const std::string& s = RegSection;
    if (Stores(spBasic)) {
        r.WriteString(s, "Port", Port);
        r.WriteString(s, "BaudRate", BaudRateToStr(BaudRate));
        if (BaudRate == brCustom)
            r.WriteInteger(s, "CustomBaudRate", CustomBaudRate);
        r.WriteString(s, "StopBits", StopBitsToStr(StopBits));
        r.WriteString(s, "DataBits", DataBitsToStr(DataBits));
        r.WriteString(s, "Parity", ParityToStr(Parity.Bits));
        // The preset is a summary of the detailed flags; a setting the presets cannot express is
        // written as "Custom".
        r.WriteString(s, "FlowControl", FlowControlToStr(FlowControlPreset()));
    }
    if (Stores(spOthers)) {
        r.WriteString(s, "EventChar", CharToStr(EventChar));
        r.WriteString(s, "DiscardNull", BoolToStr(DiscardNull));
    }
    if (Stores(spParity)) {
        r.WriteString(s, "Parity.Check", BoolToStr(Parity.Check));
        r.WriteString(s, "Parity.Replace", BoolToStr(Parity.Replace));
        r.WriteString(s, "Parity.ReplaceChar", CharToStr(Parity.ReplaceChar));
    }
    if (Stores(spBuffer)) {
        r.WriteInteger(s, "Buffer.OutputSize", Buffer.OutputSize);
        r.WriteInteger(s, "Buffer.InputSize", Buffer.InputSize);
    }
    if (Stores(spTimeouts)) {
        r.WriteInteger(s, "Timeouts.ReadInterval", Timeouts.ReadInterval);
        r.WriteInteger(s, "Timeouts.ReadTotalConstant", Timeouts.ReadTotalConstant);
        r.WriteInteger(s, "Timeouts.ReadTotalMultiplier", Timeouts.ReadTotalMultiplier);
        r.WriteInteger(s, "Timeouts.WriteTotalConstant", Timeouts.WriteTotalConstant);
        r.WriteInteger(s, "Timeouts.WriteTotalMultiplier", Timeouts.WriteTotalMultiplier);
    }
    if (Stores(spFlowControl)) {
        const TFlowSettings& f = FlowControl;
        r.WriteString(s, "FlowControl.ControlRTS", RTSToStr(f.ControlRTS));
        r.WriteString(s, "FlowControl.ControlDTR", DTRToStr(f.ControlDTR));
        r.WriteString(s, "FlowControl.DSRSensitivity", BoolToStr(f.DSRSensitivity));
        r.WriteString(s, "FlowControl.OutCTSFlow", BoolToStr(f.OutCTSFlow));
        r.WriteString(s, "FlowControl.OutDSRFlow", BoolToStr(f.OutDSRFlow));
        r.WriteString(s, "FlowControl.TxContinueOnXoff", BoolToStr(f.TxContinueOnXoff));
        r.WriteString(s, "FlowControl.XonXoffIn", BoolToStr(f.XonXoffIn));
        r.WriteString(s, "FlowControl.XonXoffOut", BoolToStr(f.XonXoffOut));
        r.WriteString(s, "FlowControl.XoffChar", CharToStr(f.XoffChar));
        r.WriteString(s, "FlowControl.XonChar", CharToStr(f.XonChar));
    }
}

// BeginUpdate precedes the try, and both paths call EndUpdate exactly once, keeping the update
// count balanced even when a read throws.
void TCustomComPort::LoadFromRegistryCtrl()
{
    if (!RegCtrl || RegSection.empty())
        return;
    TRegistryCtrl& r = *RegCtrl;
    const std::string& s = RegSection;
    BeginUpdate();
    try {
        if (Stores(spBasic)) {
            Port = r.ReadString(s, "Port", "COM1");
            BaudRate = StrToBaudRate(r.ReadString(s, "BaudRate", "9600"));
            // For any other rate CustomBaudRate is not read and keeps its current value.
            if (BaudRate == brCustom)
                CustomBaudRate = r.ReadInteger(s, "CustomBaudRate", 9600);
            StopBits = StrToStopBits(r.ReadString(s, "StopBits", "2"));
            DataBits = StrToDataBits(r.ReadString(s, "DataBits", "8"));
            Parity.Bits = StrToParity(r.ReadString(s, "Parity", "None"));
            // When spFlowControl is also stored, the detailed flags read below overwrite what this
            // preset set; "Custom" leaves the flags unchanged here.
            SetFlowControlPreset(StrToFlowControl(r.ReadString(s, "FlowControl", "None")));
        }
        if (Stores(spOthers)) {
            EventChar = StrToChar(r.ReadString(s, "EventChar", "#10"));
            DiscardNull = StrToBool(r.ReadString(s, "DiscardNull", "No"));
        }
        if (Stores(spParity)) {
            Parity.Check = StrToBool(r.ReadString(s, "Parity.Check", "No"));
            Parity.Replace = StrToBool(r.ReadString(s, "Parity.Replace", "No"));
            Parity.ReplaceChar = StrToChar(r.ReadString(s, "Parity.ReplaceChar", "#0"));
        }
        if (Stores(spBuffer)) {
            Buffer.OutputSize = r.ReadInteger(s, "Buffer.OutputSize", 1024);
            Buffer.InputSize = r.ReadInteger(s, "Buffer.InputSize", 1024);
        }
        if (Stores(spTimeouts)) {
            Timeouts.ReadInterval = r.ReadInteger(s, "Timeouts.ReadInterval", -1);
            Timeouts.ReadTotalConstant = r.ReadInteger(s, "Timeouts.ReadTotalConstant", 0);
            Timeouts.ReadTotalMultiplier = r.ReadInteger(s, "Timeouts.ReadTotalMultiplier", 0);
            Timeouts.WriteTotalConstant = r.ReadInteger(s, "Timeouts.WriteTotalConstant", 1000);
            Timeouts.WriteTotalMultiplier = r.ReadInteger(s, "Timeouts.WriteTotalMultiplier", 100);
        }
        if (Stores(spFlowControl)) {
            TFlowSettings& f = FlowControl;
            f.ControlRTS = StrToRTS(r.ReadString(s, "FlowControl.ControlRTS", "Disable"));
            f.ControlDTR = StrToDTR(r.ReadString(s, "FlowControl.ControlDTR", "Disable"));
            f.DSRSensitivity = StrToBool(r.ReadString(s, "FlowControl.DSRSensitivity", "No"));
            f.OutCTSFlow = StrToBool(r.ReadString(s, "FlowControl.OutCTSFlow", "No"));
            f.OutDSRFlow = StrToBool(r.ReadString(s, "FlowControl.OutDSRFlow", "No"));
            f.TxContinueOnXoff = StrToBool(r.ReadString(s, "FlowControl.TxContinueOnXoff", "No"));
            f.XonXoffIn = StrToBool(r.ReadString(s, "FlowControl.XonXoffIn", "No"));
            f.XonXoffOut = StrToBool(r.ReadString(s, "FlowControl.XonXoffOut", "No"));
            f.XoffChar = StrToChar(r.ReadString(s, "FlowControl.XoffChar", "#19"));
            f.XonChar = StrToChar(r.ReadString(s, "FlowControl.XonChar", "#17"));
        }
    } catch (const std::exception&) {
        EndUpdate();
        throw ECustomComPort(kLoadFailedCode, "Failed to load settings");
    }
    EndUpdate();
}
