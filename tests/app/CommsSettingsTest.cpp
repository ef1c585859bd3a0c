// The "Comms" key's values: each stored byte loads as the enum it stands for, that enum
// converts to the comm layer's code the port sets up the device with, and saving writes
// the same byte back. Bytes no enumerator stands for load as the default.
#include "app/VeltromSettings.h"

#include "components/RegistryCtrl.h"
#include "platform/RegistryStore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

namespace reg = platform::registry;
namespace serial = platform::serial;
using app::CommsSettings;

const char* const kPath = "SOFTWARE\\Dovrane\\CommsSettingsTest";
const char* const kKey = "Comms";

std::string KeyPath() { return std::string(kPath) + "\\" + kKey; }

void PutRaw(const std::string& name, uint32_t type, const std::string& data)
{
    reg::DefaultStore().SetValue(reg::HKEY_CURRENT_USER, KeyPath(), name, type, data, true);
}

std::optional<reg::Value> Stored(const std::string& name)
{
    return reg::DefaultStore().GetValue(reg::HKEY_CURRENT_USER, KeyPath(), name);
}

// A fresh key and the registry component that loads and saves it.
struct CommsKey {
    TRegistryCtrl ctrl;
    CommsKey()
    {
        reg::DefaultStore().DeleteKeyTree(reg::HKEY_CURRENT_USER, KeyPath());
        ctrl.SetRegPath(std::string("\\") + kPath);
    }
};

template <class E, class Code>
struct Row {
    uint8_t stored;
    E setting;
    Code code;
};

// Every row: the byte loads as the setting, the setting converts to the code, and a save
// writes the setting's ordinal as one byte.
template <class E, class Code, std::size_t N>
void CheckStoredBytes(const char* name, E CommsSettings::*field, const Row<E, Code> (&rows)[N])
{
    for (const Row<E, Code>& row : rows) {
        SCOPED_TRACE(std::string(name) + " stored as " + std::to_string(row.stored));
        CommsKey key;
        PutRaw(name, reg::REG_BINARY, std::string(1, char(row.stored)));
        const CommsSettings s = app::LoadCommsSettings(key.ctrl);
        EXPECT_EQ(s.*field, row.setting);
        EXPECT_EQ(DcComms::ToCode(s.*field), row.code);
        app::SaveCommsSettings(key.ctrl, s);
        const auto saved = Stored(name);
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->type, reg::REG_BINARY);
        EXPECT_EQ(saved->data, std::string(1, char(row.setting)));
    }
}

}  // namespace

TEST(CommsSettings, EveryStoredBaudByteLoadsAsItsRate)
{
    const Row<TBaudRate, uint32_t> rows[] = {
        {0, br110, 110},       {1, br300, 300},       {2, br600, 600},         {3, br1200, 1200},
        {4, br2400, 2400},     {5, br4800, 4800},     {6, br9600, 9600},       {7, br14400, 14400},
        {8, br19200, 19200},   {9, br38400, 38400},   {10, br56000, 56000},    {11, br57600, 57600},
        {12, br115200, 115200}, {13, br9600, 9600},   {0xFF, br9600, 9600},
    };
    CheckStoredBytes("Baud", &CommsSettings::Baud, rows);
}

TEST(CommsSettings, EveryStoredParityAndStopBitsByteLoadsAsItsCode)
{
    const Row<TParity, uint8_t> parity[] = {
        {0, prNone, serial::NOPARITY},       {1, prOdd, serial::ODDPARITY},     {2, prEven, serial::EVENPARITY},
        {3, prMark, serial::MARKPARITY},     {4, prSpace, serial::SPACEPARITY}, {5, prNone, serial::NOPARITY},
        {0x80, prNone, serial::NOPARITY},
    };
    CheckStoredBytes("Parity", &CommsSettings::Parity, parity);
    const Row<TStopBits, uint8_t> stop[] = {
        {0, sbOneStopBit, serial::ONESTOPBIT},    {1, sbOne5StopBits, serial::ONE5STOPBITS},
        {2, sbTwoStopBits, serial::TWOSTOPBITS},  {3, sbOneStopBit, serial::ONESTOPBIT},
        {0xFF, sbOneStopBit, serial::ONESTOPBIT},
    };
    CheckStoredBytes("StopBits", &CommsSettings::StopBits, stop);
}

TEST(CommsSettings, EveryStoredFlowControlByteLoadsAsItsCode)
{
    // The stored default of both lines is "enable", not the port's "disable".
    const Row<TRtsFlowControl, uint8_t> rts[] = {
        {0, rtsDisable, serial::RTS_CONTROL_DISABLE},     {1, rtsEnable, serial::RTS_CONTROL_ENABLE},
        {2, rtsHandshake, serial::RTS_CONTROL_HANDSHAKE}, {3, rtsToggle, serial::RTS_CONTROL_TOGGLE},
        {4, rtsEnable, serial::RTS_CONTROL_ENABLE},       {0xFF, rtsEnable, serial::RTS_CONTROL_ENABLE},
    };
    CheckStoredBytes("RtsFlow", &CommsSettings::RtsFlow, rts);
    const Row<TDtrFlowControl, uint8_t> dtr[] = {
        {0, dtrDisable, serial::DTR_CONTROL_DISABLE},     {1, dtrEnable, serial::DTR_CONTROL_ENABLE},
        {2, dtrHandshake, serial::DTR_CONTROL_HANDSHAKE}, {3, dtrEnable, serial::DTR_CONTROL_ENABLE},
        {0xFF, dtrEnable, serial::DTR_CONTROL_ENABLE},
    };
    CheckStoredBytes("DtrFlow", &CommsSettings::DtrFlow, dtr);

    // The two output-flow flags are stored Booleans: any byte but 0 is on.
    for (const uint8_t b : {0, 1, 2, 0xFF}) {
        CommsKey key;
        PutRaw("CtsFlow", reg::REG_BINARY, std::string(1, char(b)));
        PutRaw("DsrFlow", reg::REG_BINARY, std::string(1, char(b)));
        const CommsSettings s = app::LoadCommsSettings(key.ctrl);
        EXPECT_EQ(s.CtsFlow, b != 0) << int(b);
        EXPECT_EQ(s.DsrFlow, b != 0) << int(b);
    }
}

TEST(CommsSettings, StoredDataBitsLoadWithinThePortsRange)
{
    const struct {
        int32_t stored;
        int32_t loaded;
    } cases[] = {{5, 5}, {6, 6}, {7, 7}, {8, 8}, {4, 5}, {0, 5}, {-1, 5}, {9, 8}, {0x107, 8}, {INT32_MAX, 8}};
    for (const auto& c : cases) {
        CommsKey key;
        key.ctrl.WriteInteger(kKey, "DataBits", c.stored);
        const CommsSettings s = app::LoadCommsSettings(key.ctrl);
        EXPECT_EQ(s.DataBits, c.loaded) << c.stored;
        TDcComPort port;
        port.SetDataBits(uint8_t(s.DataBits));
        EXPECT_EQ(port.DataBits(), c.loaded) << c.stored;
    }
}

TEST(CommsSettings, MissingAndUnreadableValuesLoadTheDefaults)
{
    {
        CommsKey key;
        const CommsSettings s = app::LoadCommsSettings(key.ctrl);
        const CommsSettings d;
        EXPECT_EQ(s.Baud, br9600);
        EXPECT_EQ(s.Parity, prNone);
        EXPECT_EQ(s.StopBits, sbOneStopBit);
        EXPECT_EQ(s.RtsFlow, rtsEnable);
        EXPECT_EQ(s.DtrFlow, dtrEnable);
        EXPECT_EQ(s.DataBits, d.DataBits);
    }
    // A value of the wrong size cannot be read as a byte.
    CommsKey key;
    for (const char* name : {"Baud", "Parity", "StopBits", "RtsFlow", "DtrFlow"})
        PutRaw(name, reg::REG_BINARY, std::string("\x02\x02", 2));
    const CommsSettings s = app::LoadCommsSettings(key.ctrl);
    EXPECT_EQ(s.Baud, br9600);
    EXPECT_EQ(s.Parity, prNone);
    EXPECT_EQ(s.StopBits, sbOneStopBit);
    EXPECT_EQ(s.RtsFlow, rtsEnable);
    EXPECT_EQ(s.DtrFlow, dtrEnable);
}
