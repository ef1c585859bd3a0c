/*
 * Keeps one process-wide set of shared environmental values, sidebar settings and GPS settings,
 * and exchanges value changes with the other global nodes. Each setter clamps its value, notifies
 * that value's list and calls SendGlobal, which stamps the reusable GlobalMsg and then logs or
 * sends a copy. Write routes each incoming mtGlobal message through ApplyGlobal back into the same
 * setters, with m_applyingReceived set so the value is not sent on. Settings are read from the
 * registry when the node first connects, and that read decides whether the base class lets it
 * connect. TimerTick ages the short-lived values and the serial input slots.
 */
#include "ConGlobals.h"

#include "AppClassDefs.h"
#include "BasicConExchange.h"
#include "GlobalsDefs.h"
#include "LanDefs.h"

#include "components/GenFun.h"
#include "components/RegistryCtrl.h"

#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

constexpr const char* kSystemKey = "System";
constexpr const char* kSidebarKey = "Sidebar";
constexpr const char* kGpsKey = "GPS";
// Offsets inside an mtGlobal message: the value index byte, then the f64 value at 16..23.
constexpr size_t kIndexOffset = 15;
constexpr size_t kValueOffset = 16;
// Offsets inside an mtAuxData message: a u16 text length at 15..16, then the text from 17.
constexpr size_t kAuxLengthOffset = 15;
constexpr size_t kAuxTextOffset = 17;
// Ticks a timed value stays valid after it was set.
constexpr int32_t kTimedValueTicks = 5;

// Builds a registry value name from a printf format and one number, e.g. "Icon%dFileName" with 2
// gives "Icon2FileName"; snprintf cuts anything past 31 characters.
std::string Numbered(const char* format, int i)
{
    char name[32];
    std::snprintf(name, sizeof name, format, i);
    return name;
}

}  // namespace

TConGlobals::TConGlobals(QObject* parent) : TConNode(parent)
{
    GlobalsDefs::SetCurrentGlobals(this);
    // GlobalMsg is prepared once here, so bytes 11 and 14 take Node as it is now; the later
    // SetNode(244) in LoadSettings does not rewrite them.
    InitMsgHeader(GlobalMsg, uint16_t(kGlobalMsgSize));
    GlobalMsg[z5::conmsg::kDestNodeOffset] = kGlobalsNode;
    InitMsgBodyHead(std::span(GlobalMsg).subspan(z5::conmsg::kMsgTypeOffset), LanDefs::mtGlobal);
    // Gravity starts at 0; computing it here makes it match the default latitude of 43.2 before
    // any setting is read.
    UpdateGravity();
    Key = kSystemKey;
}

TConGlobals::~TConGlobals()
{
    // With false, the settings load is skipped and the call goes straight to the base disconnect.
    TConGlobals::SetConnected(false);
    GlobalsDefs::ReleaseCurrentGlobals(this);
}

// ---- Setters ----------------------------------------------------------------------------

void TConGlobals::SetSoundSpeed(double value)
{
    // Every setter keeps the same order: clamp (here 1400..1600), notify the value's list, then
    // send, with logging when the flag is true.
    SoundSpeed = GenFun::LimitFloat(1400, 1600, value);
    Lists[glSoundSpeed].Notify();
    SendGlobal(giSoundSpeed, true);
}

void TConGlobals::SetLatitude(double value)
{
    Latitude = GenFun::LimitFloat(-90, 90, value);
    Lists[glLatitude].Notify();
    // Gravity depends on latitude, so it is recomputed and its own list notified before the
    // latitude is sent.
    UpdateGravity();
    SendGlobal(giLatitude, true);
}

void TConGlobals::SetDensity(double value)
{
    Density = GenFun::LimitFloat(0.9, 1.15, value);
    Lists[glDensity].Notify();
    SendGlobal(giDensity, true);
}

void TConGlobals::SetBaroPressure(double value)
{
    BaroPressure = GenFun::LimitFloat(900, 1100, value);
    Lists[glBaroPressure].Notify();
    SendGlobal(giBaroPressure, true);
}

void TConGlobals::SetMeasuredPressure(double value)
{
    MeasuredPressure = GenFun::LimitFloat(900, 1100, value);
    // Recomputing first means the corrected value is set, notified and sent before the measured
    // value's own list is notified.
    UpdateCorrectedPressure();
    Lists[glMeasuredPressure].Notify();
    SendGlobal(giMeasuredPressure, true);
}

void TConGlobals::SetCorrectedPressure(double value)
{
    CorrectedPressure = GenFun::LimitFloat(900, 1100, value);
    Lists[glCorrectedPressure].Notify();
    SendGlobal(giCorrectedPressure, true);
}

void TConGlobals::SetBaroHeight(double value)
{
    // Baro height and offset are never sent themselves; the corrected pressure they feed is sent
    // through SetCorrectedPressure.
    BaroHeight = GenFun::LimitFloat(-1000, 1000, value);
    UpdateCorrectedPressure();
    Lists[glBaroHeight].Notify();
}

void TConGlobals::SetBaroOffset(double value)
{
    BaroOffset = GenFun::LimitFloat(-100, 100, value);
    UpdateCorrectedPressure();
    Lists[glBaroOffset].Notify();
}

void TConGlobals::SetTimedValue6(double value)
{
    TimedValue6 = GenFun::LimitFloat(0, 10000, value);
    // A timed value stays valid for kTimedValueTicks timer ticks, after which TimerTick zeroes it;
    // it is sent without being logged.
    TimedValue6Valid = true;
    TimedValue6Countdown = kTimedValueTicks;
    Lists[glTimedValue6].Notify();
    SendGlobal(giTimedValue6, false);
}

void TConGlobals::SetTimedValue7(double value)
{
    TimedValue7 = GenFun::LimitFloat(0, 10000, value);
    TimedValue7Valid = true;
    TimedValue7Countdown = kTimedValueTicks;
    Lists[glTimedValue7].Notify();
    SendGlobal(giTimedValue7, false);
}

void TConGlobals::UpdateGravity()
{
    // Example: at latitude 0 both sines are 0 and Gravity is 9.7803184; at 90 s is 1 and sin(180°)
    // is about 0, giving 9.7803184 × 1.0053024 ≈ 9.83218.
    const long double phi = (long double)Latitude * std::numbers::pi_v<long double> / 180.0L;
    const long double s = std::sin(phi);
    const long double s2 = std::sin(2.0L * phi);
    Gravity = double(9.7803184L * (1.0L + 0.0053024L * s * s - 0.0000059L * s2 * s2));
    Lists[glGravity].Notify();
}

void TConGlobals::UpdateCorrectedPressure()
{
    // Example: measured 1000, offset 2 and height 100 give 1000 + 2 + 11.8 = 1013.8, which
    // SetCorrectedPressure then clamps to 900..1100.
    const long double corrected =
        (long double)MeasuredPressure + (long double)BaroOffset + 0.118L * (long double)BaroHeight;
    SetCorrectedPressure(double(corrected));
}

double TConGlobals::GlobalValue(uint8_t index) const
{
    switch (index) {
    case giSoundSpeed: return SoundSpeed;
    case giLatitude: return Latitude;
    case giDensity: return Density;
    case giBaroPressure: return BaroPressure;
    case giMeasuredPressure: return MeasuredPressure;
    case giCorrectedPressure: return CorrectedPressure;
    case giTimedValue6: return TimedValue6;
    case giTimedValue7: return TimedValue7;
    default: return 0;
    }
}

void TConGlobals::SendGlobal(uint8_t index, bool log)
{
    // Without an exchange nothing is written, not even into GlobalMsg.
    if (!Connection)
        return;
    GlobalMsg[kIndexOffset] = index;
    if (index > giTimedValue7)
        return;
    // Value and time stamp are rewritten on every call, so GlobalMsg holds the last value
    // prepared.
    platform::bytes::PutF64LE(GlobalMsg.data() + kValueOffset, GlobalValue(index));
    platform::bytes::PutF64LE(GlobalMsg.data() + z5::conmsg::kTimeStampOffset, NowTime());
    // A copy goes out: a node written to may send a value of its own through this node.
    const std::array<uint8_t, kGlobalMsgSize> msg = GlobalMsg;
    const TConMsg view(msg.data(), msg.size());
    if (log)
        Connection->LogMessage(view);
    // A value received from another node is logged as set here, but not sent back: two
    // global nodes would echo each other.
    if (Connection && !m_applyingReceived)
        Connection->SendToNodes(this, Node, view, false);
}

// ---- Messages from the exchange ---------------------------------------------------------

void TConGlobals::Write(const TConMsg& msg)
{
    // A message holds what both its Len and the bytes present allow.
    const size_t size = std::min<size_t>(msg.size(), msg.Len());
    // MsgType sits at offset 12, so at least 13 bytes are needed to read it; an mtGlobal also
    // needs all 24 bytes so the f64 at 16..23 is present.
    if (size > z5::conmsg::kMsgTypeOffset) {
        if (msg.MsgType() == LanDefs::mtAuxData)
            ApplyAuxData(msg, size);
        else if (msg.MsgType() == LanDefs::mtGlobal && size >= kGlobalMsgSize)
            ApplyGlobal(msg);
    }
    // Every message, applied or not, still reaches the base Write and its OnWrite handler.
    TConNode::Write(msg);
}

void TConGlobals::ApplyAuxData(const TConMsg& msg, size_t size)
{
    // The length word occupies bytes 15 and 16, so a message shorter than 17 bytes carries nothing
    // to read.
    if (size < kAuxTextOffset)
        return;
    // The declared length is capped by the bytes present: with size 20 and a declared length of
    // 10, only 3 text bytes are taken.
    const size_t length = std::min<size_t>(msg.Word(kAuxLengthOffset), size - kAuxTextOffset);
    // A declared length of 0 clears the text and returns before any processing, notifying or
    // logging.
    if (msg.Word(kAuxLengthOffset) == 0) {
        AuxText.clear();
        return;
    }
    AuxText.assign(reinterpret_cast<const char*>(msg.data()) + kAuxTextOffset, length);
    // The aux processor gets the length word followed by the kept text, starting at offset 15.
    AuxProcessor.ProcessMsg(std::span(msg.data() + kAuxLengthOffset, 2 + length));
    CompassProcessor.ParseString(AuxText);
    AuxDataList.Notify();
    if (Connection)
        Connection->LogMessage(msg);
}

// A received value is stored, clamped, announced and logged, but not sent on.
void TConGlobals::ApplyGlobal(const TConMsg& msg)
{
    // Write has already checked for 24 bytes, so this read at 16..23 stays in range.
    const double value = platform::bytes::GetF64LE(msg.data() + kValueOffset);
    // The previous flag is restored rather than cleared, so a nested apply cannot end an outer
    // one's suppression early.
    const bool wasApplying = m_applyingReceived;
    m_applyingReceived = true;
    switch (msg.Byte(kIndexOffset)) {
    case giSoundSpeed: SetSoundSpeed(value); break;
    case giLatitude: SetLatitude(value); break;
    case giDensity: SetDensity(value); break;
    case giBaroPressure: SetBaroPressure(value); break;
    case giMeasuredPressure: SetMeasuredPressure(value); break;
    case giTimedValue6: SetTimedValue6(value); break;
    case giTimedValue7: SetTimedValue7(value); break;
    default: break;  // the corrected pressure is derived here; other indexes are unknown
    }
    m_applyingReceived = wasApplying;
}

// ---- Connecting, ticks and the node list ------------------------------------------------

void TConGlobals::SetConnected(bool value)
{
    // Settings are read only on the change from disconnected to connected; the result becomes
    // CanConnect, which the base class checks, and the load sets Node to 244 before the base adds
    // the node to the exchange.
    if (value && !Connected)
        CanConnect = LoadSettings();
    TConNode::SetConnected(value);
}

void TConGlobals::TimerTick(QObject* sender)
{
    TConNode::TimerTick(sender);
    // Each countdown drops only while positive, and reaching 0 invalidates and zeroes the value.
    // Example: SetTimedValue6 sets 5, and the fifth tick after it zeroes TimedValue6.
    if (LocalTimedCountdown > 0 && --LocalTimedCountdown == 0) {
        LocalTimedValueValid = false;
        LocalTimedValue = 0;
    }
    // This list is notified on every tick while the local value is 0, not only when it expires.
    if (LocalTimedValue == 0)
        Lists[glLocalTimedValue].Notify();
    if (TimedValue6Countdown > 0 && --TimedValue6Countdown == 0) {
        TimedValue6Valid = false;
        TimedValue6 = 0;
        Lists[glTimedValue6].Notify();
    }
    if (TimedValue7Countdown > 0 && --TimedValue7Countdown == 0) {
        TimedValue7Valid = false;
        TimedValue7 = 0;
        Lists[glTimedValue7].Notify();
    }
    bool allAlive = true;
    // A slot's countdown drops by one per tick, and once it is already 0 the slot is marked not
    // alive; nothing here marks a slot alive.
    for (TSerInputStatus& slot : SerInputStatus) {
        if (slot.Countdown > 0)
            --slot.Countdown;
        else
            slot.Alive = false;
        allAlive = allAlive && slot.Alive;
    }
    // The serial inputs list is notified on each tick while any slot is not alive.
    if (!allAlive)
        Lists[glSerInputs].Notify();
}

void TConGlobals::DoConNodeListChanged(TNodes nd)
{
    // When the node list changes, the primary global node resends all eight values, unlogged, so
    // the other nodes hold the current ones; the base handler runs afterwards.
    if (IsPrimary()) {
        for (uint8_t index : {giLatitude, giSoundSpeed, giDensity, giBaroPressure, giCorrectedPressure,
                              giMeasuredPressure, giTimedValue6, giTimedValue7})
            SendGlobal(index, false);
    }
    TConNode::DoConNodeListChanged(nd);
}

// ---- Settings ---------------------------------------------------------------------------

bool TConGlobals::CanLoad() const { return RegCtrl && !Key.empty(); }

bool TConGlobals::LoadSettings()
{
    if (!CanLoad())
        return false;
    // Replay mode is decided first because LoadGPSSettings reads it.
    ReplayMode = RegCtrl->RegPath() == kReplayRegPath;
    // Each value goes through its setter, so it is clamped, announced and, when an exchange is
    // set, logged and sent; the given defaults apply when the registry has no value.
    SetSoundSpeed(RegCtrl->ReadFloat(kSystemKey, "VOS", 1475));
    SetLatitude(RegCtrl->ReadFloat(kSystemKey, "Latitude", 43.2));
    SetDensity(RegCtrl->ReadFloat(kSystemKey, "Density", 1.047));
    SetBaroPressure(RegCtrl->ReadFloat(kSystemKey, "BaroPressure", 1000));
    SetBaroHeight(RegCtrl->ReadFloat(kSystemKey, "BaroHeight", 0));
    SetBaroOffset(RegCtrl->ReadFloat(kSystemKey, "BaroOffset", 0));
    // The setters above run notify handlers, so the registry component is tested again before the
    // remaining reads.
    if (!RegCtrl)
        return false;
    NumSerInputs = RegCtrl->ReadInteger(kSidebarKey, "NumSerInputs", 1);
    LoadGPSSettings();
    LoadIcons();
    LoadTextBoxes();
    LoadSerInputs();
    LoadLocation("");
    // The fixed node number, priority and class are set last, after every registry read.
    SetNode(kGlobalsNode);
    Priority = kGlobalsPriority;
    AppClass = AppClassDefs::acGLOBALS;
    ConnectType = 0;
    return true;
}

bool TConGlobals::LoadGPSSettings()
{
    if (!RegCtrl)
        return false;
    LLtoEN = RegCtrl->ReadBool(kGpsKey, "LLtoEN", false);
    Ellipsoid = uint8_t(RegCtrl->ReadInteger(kGpsKey, "Ellipsoid", 9));
    LatLonMsg = uint8_t(RegCtrl->ReadInteger(kGpsKey, "LatLonMsg", 0));
    CogSogMsg = uint8_t(RegCtrl->ReadInteger(kGpsKey, "CogSogMsg", 0));
    HeadingMsg = uint8_t(RegCtrl->ReadInteger(kGpsKey, "HeadingMsg", 0));
    // In replay mode the registry value is not read and SetTimeMsg stays 0.
    SetTimeMsg = ReplayMode ? 0 : uint8_t(RegCtrl->ReadInteger(kGpsKey, "SetTimeMsg", 0));
    return true;
}

bool TConGlobals::LoadTextBox(int index)
{
    // Slot 0 of TextBoxes is never filled, and an index outside 1..8 returns false without
    // reading.
    if (index < 1 || index > 8 || !CanLoad())
        return false;
    TextBoxes[size_t(index)] = RegCtrl->ReadString(kSidebarKey, Numbered("TextBox%d", index), "");
    // The list is notified once per box, so LoadTextBoxes notifies it eight times.
    Lists[glTextBoxes].Notify();
    return true;
}

void TConGlobals::LoadTextBoxes()
{
    for (int i = 1; i <= 8; ++i)
        LoadTextBox(i);
}

bool TConGlobals::LoadIcon(int index)
{
    if (index < 0 || index > 2 || !CanLoad())
        return false;
    IconDefs::TIcons& icon = Icons[size_t(index)];
    // Icon names are numbered from 0, e.g. "Icon0FileName" and "Icon0IconIndex".
    icon.FileName = RegCtrl->ReadString(kSidebarKey, Numbered("Icon%dFileName", index), "");
    icon.IconIndex = RegCtrl->ReadInteger(kSidebarKey, Numbered("Icon%dIconIndex", index), 0);
    Lists[glIcons].Notify();
    return true;
}

void TConGlobals::LoadIcons()
{
    for (int i = 0; i <= 2; ++i)
        LoadIcon(i);
}

bool TConGlobals::LoadSerInput(int index)
{
    if (index < 0 || index > 7 || !CanLoad())
        return false;
    // Serial inputs are stored without notifying any list.
    SerInputs[size_t(index)] = RegCtrl->ReadInteger(kSidebarKey, Numbered("SerInput%d", index), 0);
    return true;
}

void TConGlobals::LoadSerInputs()
{
    for (int i = 0; i <= 7; ++i)
        LoadSerInput(i);
}
