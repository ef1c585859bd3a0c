/*
 * Tests TCustomComPort storing and loading its settings through TRegistryCtrl, and the ComPortText
 * conversions between settings and their texts. Store writes the values of each group selected by
 * StoredProps, in a fixed order, into the registry key for RegSection under the current user; the
 * tests read that key back directly through reg::DefaultStore. Load reads the selected groups and
 * applies them as one update, which AppliedCount counts; a text that does not convert ends the
 * load with ECustomComPort, and values read before it stay applied. Without RegCtrl or RegSection,
 * neither Store nor Load does anything.
 */
#include "components/CustomComPort.h"

#include <gtest/gtest.h>

namespace {

namespace reg = platform::registry;
using Port = TCustomComPort;

const char* const kSection = "Terminal";

// Value names come back in the order they were written, so the tests check the write order as well
// as which values exist.
std::vector<std::string> Stored()
{
    return reg::DefaultStore().ValueNames(reg::HKEY_CURRENT_USER, "SOFTWARE\\Brenlowe\\Terminal");
}

// Without a registry component, or with one but no section, nothing is written or read: the rate
// stays as set, nothing is applied and no key is created.
TEST(CustomComPort, NothingHappensWithoutRegistryOrSection)
{
    TRegistryCtrl ctrl;
    Port port;
    port.BaudRate = Port::br115200;
    port.StoreToRegistryCtrl();  // no registry component
    port.RegCtrl = &ctrl;
    port.StoreToRegistryCtrl();  // no section
    port.LoadFromRegistryCtrl();
    EXPECT_EQ(port.BaudRate, Port::br115200);
    EXPECT_EQ(port.AppliedCount(), 0);
    EXPECT_FALSE(reg::DefaultStore().KeyExists(reg::HKEY_CURRENT_USER, "SOFTWARE\\Brenlowe"));
}

TEST(CustomComPort, StoreWritesTheGroupsInTheirOrder)
{
    TRegistryCtrl ctrl;
    Port port;
    port.RegCtrl = &ctrl;
    port.RegSection = kSection;
    port.StoreToRegistryCtrl();
    const std::vector<std::string> all = {
        "Port", "BaudRate", "StopBits", "DataBits", "Parity", "FlowControl", "EventChar", "DiscardNull",
        "Parity.Check", "Parity.Replace", "Parity.ReplaceChar", "Buffer.OutputSize", "Buffer.InputSize",
        "Timeouts.ReadInterval", "Timeouts.ReadTotalConstant", "Timeouts.ReadTotalMultiplier",
        "Timeouts.WriteTotalConstant", "Timeouts.WriteTotalMultiplier", "FlowControl.ControlRTS",
        "FlowControl.ControlDTR", "FlowControl.DSRSensitivity", "FlowControl.OutCTSFlow", "FlowControl.OutDSRFlow",
        "FlowControl.TxContinueOnXoff", "FlowControl.XonXoffIn", "FlowControl.XonXoffOut", "FlowControl.XoffChar",
        "FlowControl.XonChar"};
    EXPECT_EQ(Stored(), all);  // values are enumerated in the order they were written
    // A char is stored as '#' and its decimal code, so newline is "#10"; booleans are stored as
    // "No" or "yes".
    EXPECT_EQ(ctrl.ReadString(kSection, "EventChar", ""), "#10");
    EXPECT_EQ(ctrl.ReadString(kSection, "BaudRate", ""), "9600");
    EXPECT_EQ(ctrl.ReadString(kSection, "DiscardNull", ""), "No");

    // "CustomBaudRate" comes with the custom rate only, right after the rate.
    reg::DefaultStore().DeleteKeyTree(reg::HKEY_CURRENT_USER, "SOFTWARE\\Brenlowe\\Terminal");
    port.BaudRate = Port::brCustom;
    port.CustomBaudRate = 250000;
    // With only the basic group selected, the store writes Port through FlowControl, and the
    // custom rate adds CustomBaudRate right after BaudRate.
    port.StoredProps = 1 << Port::spBasic;
    port.StoreToRegistryCtrl();
    EXPECT_EQ(Stored(), (std::vector<std::string>{"Port", "BaudRate", "CustomBaudRate", "StopBits", "DataBits",
                                                   "Parity", "FlowControl"}));
    EXPECT_EQ(ctrl.ReadInteger(kSection, "CustomBaudRate", 0), 250000);

    reg::DefaultStore().DeleteKeyTree(reg::HKEY_CURRENT_USER, "SOFTWARE\\Brenlowe\\Terminal");
    port.StoredProps = 1 << Port::spBuffer;
    port.StoreToRegistryCtrl();
    EXPECT_EQ(Stored(), (std::vector<std::string>{"Buffer.OutputSize", "Buffer.InputSize"}));
}

// Every value missing from the section falls back to its default, whatever the port held before;
// here, for example, the default stop bits are two.
TEST(CustomComPort, LoadFromAnEmptySectionGivesTheDefaults)
{
    TRegistryCtrl ctrl;
    Port port;
    port.Port = "COM7";
    port.BaudRate = Port::br115200;
    port.EventChar = 13;
    port.Buffer.InputSize = 5;
    port.Timeouts.ReadInterval = 50;
    port.SetFlowControlPreset(Port::fcHardware);
    port.RegCtrl = &ctrl;
    port.RegSection = kSection;
    port.LoadFromRegistryCtrl();
    EXPECT_EQ(port.Port, "COM1");
    EXPECT_EQ(port.BaudRate, Port::br9600);
    EXPECT_EQ(port.StopBits, Port::sbTwoStopBits);
    EXPECT_EQ(port.DataBits, Port::dbEight);
    EXPECT_EQ(port.Parity.Bits, Port::prNone);
    EXPECT_EQ(port.FlowControlPreset(), Port::fcNone);
    EXPECT_EQ(port.EventChar, 10);
    EXPECT_EQ(port.Buffer.InputSize, 1024);
    EXPECT_EQ(port.Buffer.OutputSize, 1024);
    EXPECT_EQ(port.Timeouts.ReadInterval, -1);
    EXPECT_EQ(port.Timeouts.WriteTotalMultiplier, 100);
    EXPECT_EQ(port.Timeouts.WriteTotalConstant, 1000);
    EXPECT_EQ(port.FlowControl.XonChar, 17);
    EXPECT_EQ(port.FlowControl.XoffChar, 19);
    // The whole load is one applied update, and the update has ended once it returns.
    EXPECT_EQ(port.AppliedCount(), 1);
    EXPECT_FALSE(port.InUpdate());
    EXPECT_TRUE(Stored().empty());  // loading writes nothing
}

TEST(CustomComPort, StoredSettingsLoadBackAndOnlySelectedGroupsAreRead)
{
    TRegistryCtrl ctrl;
    Port out;
    out.RegCtrl = &ctrl;
    out.RegSection = kSection;
    out.Port = "COM12";
    out.BaudRate = Port::brCustom;
    out.CustomBaudRate = 31250;
    out.StopBits = Port::sbOne5StopBits;
    out.DataBits = Port::dbSeven;
    out.Parity = {Port::prMark, true, true, '?'};
    out.EventChar = 13;
    out.DiscardNull = true;
    out.Buffer = {4096, 2048};
    out.Timeouts = {10, 20, 30, 40, 50};
    out.FlowControl.ControlRTS = Port::rtsToggle;
    out.FlowControl.ControlDTR = Port::dtrHandshake;
    out.FlowControl.OutDSRFlow = true;
    out.FlowControl.XonChar = 1;
    out.StoreToRegistryCtrl();
    // Flow control settings that match no preset are stored under the name "Custom".
    EXPECT_EQ(ctrl.ReadString(kSection, "FlowControl", ""), "Custom");
    EXPECT_EQ(ctrl.ReadString(kSection, "StopBits", ""), "1.5");

    Port in;
    in.RegCtrl = &ctrl;
    in.RegSection = kSection;
    // Only the buffer group is read; every other field keeps its default.
    in.StoredProps = 1 << Port::spBuffer;
    in.LoadFromRegistryCtrl();
    EXPECT_EQ(in.Buffer.InputSize, 4096);
    EXPECT_EQ(in.Buffer.OutputSize, 2048);
    EXPECT_EQ(in.Port, "COM1");  // other groups untouched
    EXPECT_EQ(in.Timeouts.ReadInterval, -1);

    in.StoredProps = Port::kAllStoredProps;
    in.LoadFromRegistryCtrl();
    EXPECT_EQ(in.Port, "COM12");
    EXPECT_EQ(in.BaudRate, Port::brCustom);
    EXPECT_EQ(in.CustomBaudRate, 31250);
    EXPECT_EQ(in.StopBits, Port::sbOne5StopBits);
    EXPECT_EQ(in.DataBits, Port::dbSeven);
    EXPECT_EQ(in.Parity.Bits, Port::prMark);
    EXPECT_TRUE(in.Parity.Check);
    EXPECT_EQ(in.Parity.ReplaceChar, '?');
    EXPECT_EQ(in.EventChar, 13);
    EXPECT_TRUE(in.DiscardNull);
    EXPECT_EQ(in.Timeouts.WriteTotalMultiplier, 50);
    EXPECT_EQ(in.FlowControl.ControlRTS, Port::rtsToggle);
    EXPECT_EQ(in.FlowControl.ControlDTR, Port::dtrHandshake);
    EXPECT_TRUE(in.FlowControl.OutDSRFlow);
    EXPECT_EQ(in.FlowControl.XonChar, 1);
}

// "Purple" is no parity text: the load stops there, keeping Port and BaudRate, which were read
// before it, and never reaching EventChar.
TEST(CustomComPort, ABadTextEndsTheLoadWithTheLoadError)
{
    TRegistryCtrl ctrl;
    ctrl.WriteString(kSection, "Port", "COM4");
    ctrl.WriteString(kSection, "BaudRate", "19200");
    ctrl.WriteString(kSection, "Parity", "Purple");
    ctrl.WriteString(kSection, "EventChar", "#13");
    Port port;
    port.RegCtrl = &ctrl;
    port.RegSection = kSection;
    try {
        port.LoadFromRegistryCtrl();
        FAIL() << "no error";
    } catch (const ECustomComPort& e) {
        EXPECT_EQ(e.Code, 17);
        EXPECT_STREQ(e.what(), "Failed to load settings");
    }
    EXPECT_EQ(port.Port, "COM4");  // applied before the bad value
    EXPECT_EQ(port.BaudRate, Port::br19200);
    EXPECT_EQ(port.EventChar, 10);  // never reached
    EXPECT_FALSE(port.InUpdate());
    // The failed load still counts as one applied update and leaves the port out of its update.
    EXPECT_EQ(port.AppliedCount(), 1);

    // Text forms that do not convert.
    for (const char* bad : {"", "#", "#256", "#-1", "A", "#1x"})
        EXPECT_THROW(ComPortText::StrToChar(bad), ECustomComPort) << bad;
    EXPECT_THROW(ComPortText::StrToBool("True"), ECustomComPort);
    EXPECT_THROW(ComPortText::StrToBaudRate("9601"), ECustomComPort);
    EXPECT_EQ(ComPortText::StrToChar("#0"), '\0');
    EXPECT_EQ(ComPortText::StrToBool("yes"), true);
}

// Every enumerator up to the enum's last writes a text that reads back as it; an ordinal
// past the last writes the enum's first text.
template <class E>
void ExpectTextsRoundTrip(E last, std::string (*toStr)(E), E (*fromStr)(const std::string&), const char* first)
{
    // Each ordinal from 0 to last must read back as itself; the one past last must write the
    // enum's first text, which is "Custom" for rates and "Hardware" for flow control.
    for (int i = 0; i <= int(last); ++i)
        EXPECT_EQ(fromStr(toStr(E(i))), E(i)) << toStr(E(i));
    EXPECT_EQ(toStr(E(int(last) + 1)), first);
}

TEST(CustomComPort, EveryValueHasAText)
{
    using namespace ComPortText;
    ExpectTextsRoundTrip(Port::kLastBaudRate, BaudRateToStr, StrToBaudRate, "Custom");
    EXPECT_EQ(BaudRateToStr(Port::br9600), "9600");
    EXPECT_EQ(BaudRateToStr(Port::kLastBaudRate), "115200");
    ExpectTextsRoundTrip(Port::kLastStopBits, StopBitsToStr, StrToStopBits, "1");
    ExpectTextsRoundTrip(Port::kLastDataBits, DataBitsToStr, StrToDataBits, "5");
    EXPECT_EQ(DataBitsToStr(Port::kLastDataBits), "8");
    ExpectTextsRoundTrip(Port::kLastParityBits, ParityToStr, StrToParity, "None");
    ExpectTextsRoundTrip(Port::kLastFlowControl, FlowControlToStr, StrToFlowControl, "Hardware");
    ExpectTextsRoundTrip(Port::kLastRTSFlowControl, RTSToStr, StrToRTS, "Disable");
    ExpectTextsRoundTrip(Port::kLastDTRFlowControl, DTRToStr, StrToDTR, "Disable");
}

}  // namespace
