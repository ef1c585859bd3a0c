/*
 * Numbers the message types and LAN states as one-byte enums and pairs each enum with a name table
 * in the same order, so a value indexes its own name. The name lookups bound the index, so any
 * byte read from a message can be passed in. A static_assert ties the message table's length to
 * the last message type.
 */
#pragma once
// Message types and LAN states of the sonar network. The message type value is byte 12
// of every node message, so the numbering is part of the wire protocol.
#include <array>
#include <cstdint>
#include <string_view>

namespace LanDefs {

// Enumerators count up from 0 in the order listed, so inserting or moving one changes the wire
// value of every later type; for example, mtAlive is 4 and mtBBUserData is 6.
enum TMsgTypes : uint8_t {
    mtNull, mtVersionData, mtHeadData, mtSpectData, mtAlive, mtPrgAck, mtBBUserData, mtTestData,
    mtAuxData, mtAdcData, mtAdcReq, mtDrexData, mtDrexReq, mtLanStatus, mtSetTime, mtTimeout,
    mtReBoot, mtPerformanceData, mtHeadDataZ5, mtHeadCommand, mtEraseSector, mtProgBlock,
    mtCopyBootBlk, mtSendVersion, mtSendBBUser, mtSendData, mtSendPerformanceData, mtDopplerData,
    mtDopplerParams, mtAttitudeData, mtAttitudeParams, mtBathyParams, mtBathyData, mtVorsaData,
    mtVorsaParams, mtStreamData, mtGenericData, mtGUID_Data, mtIPAQControlParams,
    mtIPAQControlData, mtFpgaTest, mtFpgaErase, mtFpgaProgram, mtBathyInfo, mtBathyProfile,
    mtSendBathyProfileReq, mtSendBathyProfile, mtSendFpgaFlashStatus, mtFpgaTestData,
    mtFpgaFlashStatusData, mtSendTransponderStatus, mtTransponderStatusData, mtTovaskData,
    mtTovaskParams, mtTransponderTxControl, mtTransponderCfg, mtSendFpgaVersion, mtFpgaVersion,
    mtScanHeader, mtScanData, mtGlobal, mtFpgaDoCalibrate, mtSendFpgaCalibrationData,
    mtFpgaCalibrationData, mtZeroFpgaCalibration, mtMarluneParams, mtStopAlives, mtResponderPing,
    mtVideoControlCommand, mtVideoControlData
};

// The table is indexed by enumerator value, so names must stay in enum order; mtVideoControlData,
// value 69, is the last of the 70 entries.
inline constexpr std::array<std::string_view, 70> MsgTypeNames = {
    "mtNull", "mtVersionData", "mtHeadData", "mtSpectData", "mtAlive", "mtPrgAck",
    "mtBBUserData", "mtTestData", "mtAuxData", "mtAdcData", "mtAdcReq", "mtDrexData",
    "mtDrexReq", "mtLanStatus", "mtSetTime", "mtTimeout", "mtReBoot", "mtPerformanceData",
    "mtHeadDataZ5", "mtHeadCommand", "mtEraseSector", "mtProgBlock", "mtCopyBootBlk",
    "mtSendVersion", "mtSendBBUser", "mtSendData", "mtSendPerformanceData", "mtDopplerData",
    "mtDopplerParams", "mtAttitudeData", "mtAttitudeParams", "mtBathyParams", "mtBathyData",
    "mtVorsaData", "mtVorsaParams", "mtStreamData", "mtGenericData", "mtGUID_Data",
    "mtIPAQControlParams", "mtIPAQControlData", "mtFpgaTest", "mtFpgaErase", "mtFpgaProgram",
    "mtBathyInfo", "mtBathyProfile", "mtSendBathyProfileReq", "mtSendBathyProfile",
    "mtSendFpgaFlashStatus", "mtFpgaTestData", "mtFpgaFlashStatusData",
    "mtSendTransponderStatus", "mtTransponderStatusData", "mtTovaskData", "mtTovaskParams",
    "mtTransponderTxControl", "mtTransponderCfg", "mtSendFpgaVersion", "mtFpgaVersion",
    "mtScanHeader", "mtScanData", "mtGlobal", "mtFpgaDoCalibrate", "mtSendFpgaCalibrationData",
    "mtFpgaCalibrationData", "mtZeroFpgaCalibration", "mtMarluneParams", "mtStopAlives",
    "mtResponderPing", "mtVideoControlCommand", "mtVideoControlData",
};
// Compilation stops if a type is added or removed without its name; only the count is checked, not
// the order.
static_assert(MsgTypeNames.size() == size_t(mtVideoControlData) + 1);

enum TLanStates : uint8_t {
    LanOffLine, LanOk, LanSingle, LanBad, LanDead, LanNotCon, LanUnknown, LanRecon, LanTmo,
    LanNID, LanExcNAK, LanPOR, LanTA
};

// Indexed the same way: its 13 entries run from LanOffLine at 0 to LanTA at 12.
inline constexpr std::array<std::string_view, 13> LanStateNames = {
    "LanOffLine", "LanOk",   "LanSingle", "LanBad", "LanDead",   "LanNotCon", "LanUnknown",
    "LanRecon",   "LanTmo",  "LanNID",    "LanExcNAK", "LanPOR", "LanTA",
};

// Display names for a byte taken from the wire: values past the table give an empty text.
constexpr std::string_view MsgTypeName(unsigned value)
{
    // Because the parameter is unsigned, a negative int becomes a large value and takes the empty
    // branch; 69 gives "mtVideoControlData", and 70 gives an empty view.
    return value < MsgTypeNames.size() ? MsgTypeNames[value] : std::string_view();
}
constexpr std::string_view LanStateName(unsigned value)
{
    return value < LanStateNames.size() ? LanStateNames[value] : std::string_view();
}

}  // namespace LanDefs
