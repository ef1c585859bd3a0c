#pragma once
// The main window's registry values under "Settings" and "Comms": defaults, loading and
// saving with the kinds the stored files rely on. Loading never fails: a value that
// cannot be read, or lies outside what its table or setter knows, takes its default;
// an interrogation rate above 2^31 - 1 ms is clamped to that.
#include "app/AltimeterDefs.h"
#include "app/comms/DcComms.h"
#include "platform/Debug.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <exception>
#include <string>

namespace app {

struct VeltromSettings {
    double VOS = 1475.0;
    uint8_t Gating = 1;
    uint8_t Hold = 0;
    uint8_t Averaging = 3;
    bool KPAltimeter = false;
    uint8_t LogFormat = lfProcessed;
    TAltMode AltMode = amFreeRunning;
    bool AutoInterrogate = true;
    uint32_t InterrogateRate = 200;
    TNodeSet ASCIINodes = 0xFF;
};

// The port's settings; each enum is stored as one byte, its ordinal.
struct CommsSettings {
    int32_t DataBits = 8;  // kept within kMinDataBits..kMaxDataBits when loaded
    uint8_t EventChar = 10;
    TBaudRate Baud = br9600;
    uint32_t Port = 1;
    TParity Parity = prNone;
    TStopBits StopBits = sbOneStopBit;
    TRtsFlowControl RtsFlow = rtsEnable;
    TDtrFlowControl DtrFlow = dtrEnable;
    bool CtsFlow = false;
    bool DsrFlow = false;
};

namespace settings_detail {
// One guarded read: a value the registry layer cannot read leaves the default.
template <class T, class Read>
T Guard(const char* name, T def, Read read)
{
    try {
        return read();
    } catch (const std::exception& e) {
        platform::DebugLine("settings", std::string("value ") + name + " unreadable, default used: " + e.what());
        return def;
    }
}
// The low byte of a stored integer: what the window's byte-sized settings keep of it.
inline uint8_t LowByte(int32_t v) { return static_cast<uint8_t>(v & 0xFF); }
// An index into a table of `count` entries, or the default when it lies past the table's end.
inline uint8_t TableIndex(uint8_t v, uint8_t count, uint8_t def) { return v < count ? v : def; }
// The enumerator a stored byte stands for, or the default when it lies past the enum's last.
template <class E>
E StoredEnum(uint8_t v, E last, E def)
{
    return v > last ? def : static_cast<E>(v);
}
// One enum setting stored as a byte: read through the enum, unreadable or unknown gives the default.
template <class E, class Reg>
E ReadEnum(Reg& reg, const char* key, const char* name, E last, E def)
{
    return StoredEnum(Guard(name, uint8_t(def), [&] { return reg.ReadByte(key, name, uint8_t(def)); }), last, def);
}
}  // namespace settings_detail

template <class Reg>
VeltromSettings LoadVeltromSettings(Reg& reg)
{
    using namespace settings_detail;
    const VeltromSettings d;
    VeltromSettings s;
    const char* key = "Settings";
    s.VOS = Guard("VOS", d.VOS, [&] { return reg.ReadFloat(key, "VOS", d.VOS); });
    if (!std::isfinite(s.VOS))
        s.VOS = d.VOS;
    s.Gating = TableIndex(LowByte(Guard("Gating", int32_t(d.Gating), [&] { return reg.ReadInteger(key, "Gating", d.Gating); })),
                          AltimeterDefs::kGatingCount, d.Gating);
    s.Hold = TableIndex(LowByte(Guard("Hold", int32_t(d.Hold), [&] { return reg.ReadInteger(key, "Hold", d.Hold); })),
                        AltimeterDefs::kHoldCount, d.Hold);
    s.Averaging = TableIndex(
        LowByte(Guard("Averaging", int32_t(d.Averaging), [&] { return reg.ReadInteger(key, "Averaging", d.Averaging); })),
        AltimeterDefs::kAveragingCount, d.Averaging);
    s.KPAltimeter = Guard("KPAltimeter", d.KPAltimeter, [&] { return reg.ReadBool(key, "KPAltimeter", d.KPAltimeter); });
    s.LogFormat = LowByte(Guard("LogFormat", int32_t(d.LogFormat), [&] { return reg.ReadInteger(key, "LogFormat", d.LogFormat); }));
    s.AltMode = StoredEnum(LowByte(Guard("AltMode", int32_t(d.AltMode), [&] { return reg.ReadInteger(key, "AltMode", d.AltMode); })),
                           kLastAltMode, d.AltMode);
    s.AutoInterrogate =
        Guard("AutoInterrogate", d.AutoInterrogate, [&] { return reg.ReadBool(key, "AutoInterrogate", d.AutoInterrogate); });
    const uint32_t rate = static_cast<uint32_t>(Guard("InterrogateRate", int32_t(d.InterrogateRate), [&] {
        return reg.ReadInteger(key, "InterrogateRate", int32_t(d.InterrogateRate));
    }));
    // Larger values cannot be a timer period: they are clamped, not replaced.
    s.InterrogateRate = rate > uint32_t(INT_MAX) ? uint32_t(INT_MAX) : rate;
    s.ASCIINodes = Guard("ASCIINodes", d.ASCIINodes, [&] { return reg.ReadByte(key, "ASCIINodes", d.ASCIINodes); });
    return s;
}

template <class Reg>
void SaveVeltromSettings(Reg& reg, const VeltromSettings& s)
{
    const char* key = "Settings";
    reg.WriteFloat(key, "VOS", s.VOS);
    reg.WriteInteger(key, "Gating", s.Gating);
    reg.WriteInteger(key, "Hold", s.Hold);
    reg.WriteInteger(key, "Averaging", s.Averaging);
    reg.WriteBool(key, "KPAltimeter", s.KPAltimeter);
    reg.WriteInteger(key, "LogFormat", s.LogFormat);
    reg.WriteByte(key, "ASCIINodes", s.ASCIINodes);
    reg.WriteInteger(key, "AltMode", s.AltMode);
    reg.WriteInteger(key, "InterrogateRate", static_cast<int32_t>(s.InterrogateRate));
    reg.WriteBool(key, "AutoInterrogate", s.AutoInterrogate);
}

template <class Reg>
CommsSettings LoadCommsSettings(Reg& reg)
{
    using namespace settings_detail;
    const CommsSettings d;
    CommsSettings s;
    const char* key = "Comms";
    s.DataBits = std::clamp<int32_t>(Guard("DataBits", d.DataBits, [&] { return reg.ReadInteger(key, "DataBits", d.DataBits); }),
                                     kMinDataBits, kMaxDataBits);
    s.EventChar = Guard("EventChar", d.EventChar, [&] { return reg.ReadByte(key, "EventChar", d.EventChar); });
    s.Baud = ReadEnum(reg, key, "Baud", kLastBaudRate, d.Baud);
    s.Port = static_cast<uint32_t>(Guard("Port", int32_t(d.Port), [&] { return reg.ReadInteger(key, "Port", int32_t(d.Port)); }));
    s.Parity = ReadEnum(reg, key, "Parity", kLastParity, d.Parity);
    s.StopBits = ReadEnum(reg, key, "StopBits", kLastStopBits, d.StopBits);
    s.RtsFlow = ReadEnum(reg, key, "RtsFlow", kLastRtsFlowControl, d.RtsFlow);
    s.DtrFlow = ReadEnum(reg, key, "DtrFlow", kLastDtrFlowControl, d.DtrFlow);
    s.CtsFlow = Guard("CtsFlow", d.CtsFlow, [&] { return reg.ReadBool(key, "CtsFlow", d.CtsFlow); });
    s.DsrFlow = Guard("DsrFlow", d.DsrFlow, [&] { return reg.ReadBool(key, "DsrFlow", d.DsrFlow); });
    return s;
}

template <class Reg>
void SaveCommsSettings(Reg& reg, const CommsSettings& s)
{
    const char* key = "Comms";
    reg.WriteInteger(key, "DataBits", s.DataBits);
    reg.WriteByte(key, "EventChar", s.EventChar);
    reg.WriteByte(key, "Baud", s.Baud);
    reg.WriteInteger(key, "Port", static_cast<int32_t>(s.Port & 0xFF));
    reg.WriteByte(key, "Parity", s.Parity);
    reg.WriteByte(key, "StopBits", s.StopBits);
    reg.WriteByte(key, "RtsFlow", s.RtsFlow);
    reg.WriteByte(key, "DtrFlow", s.DtrFlow);
    reg.WriteBool(key, "CtsFlow", s.CtsFlow);
    reg.WriteBool(key, "DsrFlow", s.DsrFlow);
}

}  // namespace app
