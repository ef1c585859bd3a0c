// Start-up and shut-down of the main window against a private registry.
#include "app/VeltromWindow.h"

#include "../platform/CommPtyPair.h"
#include "TestSupport.h"
#include "app/TextLogger.h"
#include "app/comms/CommForm.h"
#include "app/comms/DcComms.h"
#include "components/RegistryCtrl.h"
#include "platform/Folders.h"
#include "platform/NumberFormat.h"
#include "platform/RegistryStore.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

namespace reg = platform::registry;
// Registry path, under HKEY_CURRENT_USER, of the window's settings; "Settings", "Comms" and
// "TextLogger" are appended after a backslash to name each key.
const char* const kBase = "SOFTWARE\\Dovrane\\Veltrom";

// Reads one value from the default store and returns an empty optional when it is absent, so a
// test can tell "never written" from "written wrong".
std::optional<reg::Value> Stored(const std::string& key, const std::string& name)
{
    return reg::DefaultStore().GetValue(reg::HKEY_CURRENT_USER, std::string(kBase) + "\\" + key, name);
}

// Plants a value with the exact type and bytes given, so a test can put malformed data in place
// before the window starts.
void Put(const std::string& key, const std::string& name, uint32_t type, const std::string& data)
{
    reg::DefaultStore().SetValue(reg::HKEY_CURRENT_USER, std::string(kBase) + "\\" + key, name, type, data, true);
}

// The four bytes of v in the machine's own byte order, the form a REG_DWORD's data is compared in
// below.
std::string Dword(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// The decimal separator is fixed before the window exists so that numbers and port descriptions
// come out the same on any locale; FormCreate runs the start-up that the tests below see reading
// the stored settings and opening the port.
std::unique_ptr<TfrmVeltrom> Start()
{
    platform::NumberFormat::SetDecimalSeparator('.');
    auto w = std::make_unique<TfrmVeltrom>();
    w->FormCreate();
    return w;
}

TEST(VeltromSettings, FirstStartDefaultsAreSavedAndRestored)
{
    // COM1 must exist as a pty before Start, or the port the start-up opens would not connect.
    testsupport::PtyPair pty(1);
    // Cleared first so the check after the block sees only errors from this start and close.
    testsupport::ReportedErrors().clear();
    {
        auto w = Start();
        EXPECT_EQ(w->AltMode(), amFreeRunning);
        EXPECT_FALSE(w->AutoInterrogate());  // forced off by free running
        for (QPushButton* b : w->btnInterrogate)
            EXPECT_TRUE(b->isEnabled());
        EXPECT_EQ(w->InterrogateRate(), 200u);
        EXPECT_EQ(w->Nodes(), 0xFF);
        EXPECT_EQ(w->CurrentNode(), 0);
        EXPECT_EQ(w->LogFormat(), lfProcessed);
        EXPECT_TRUE(w->mnuLogFormatProcessed->isChecked());
        EXPECT_EQ(w->Gating(), 1);
        EXPECT_EQ(w->Hold(), 0);
        EXPECT_EQ(w->Averaging(), 3);
        EXPECT_FALSE(w->KPAltimeter());
        EXPECT_EQ(w->Processor()->VOS, 1475.0);
        EXPECT_EQ(w->lbCOM->text(), "COM1:9600,8,N,1");
        EXPECT_TRUE(w->DcComPort1->Connected());
        EXPECT_TRUE(w->DcComPort1->Events() & ComEventBit(evRxFlag));
        EXPECT_EQ(w->DcComPort1->EventChar(), '\n');
        EXPECT_EQ(w->DcComPort1->FlowControl().ControlRts, rtsEnable);
        EXPECT_EQ(w->DcComPort1->FlowControl().ControlDtr, dtrEnable);
        EXPECT_FALSE(w->DcComPort1->FlowControl().OutCtsFlow);
        EXPECT_TRUE(w->Logger()->TimeStamp);
        EXPECT_TRUE(w->Logger()->ContinueLog);
        EXPECT_EQ(w->Logger()->MaxLogRecs, 50000);
        EXPECT_EQ(w->Logger()->LogPath, std::filesystem::current_path().string());
        // Closing runs the shut-down that writes every value checked in the table below.
        w->close();
    }
    EXPECT_TRUE(testsupport::ReportedErrors().empty());

    // Shut-down wrote every value with the kind stored files rely on.
    struct Kind {
        const char* key;
        const char* name;
        uint32_t type;
        std::string data;
    };
    // Held in a variable so its eight bytes can be taken for the REG_BINARY comparison.
    const double vos = 1475.0;
    // Booleans, indexes and single characters are one-byte REG_BINARY values; counts and rates are
    // REG_DWORD, compared through Dword.
    const Kind kinds[] = {
        {"Settings", "VOS", reg::REG_BINARY, std::string(reinterpret_cast<const char*>(&vos), 8)},
        {"Settings", "Gating", reg::REG_DWORD, Dword(1)},
        {"Settings", "Hold", reg::REG_DWORD, Dword(0)},
        {"Settings", "Averaging", reg::REG_DWORD, Dword(3)},
        {"Settings", "KPAltimeter", reg::REG_BINARY, std::string(1, '\0')},
        {"Settings", "LogFormat", reg::REG_DWORD, Dword(1)},
        {"Settings", "AltMode", reg::REG_DWORD, Dword(0)},
        {"Settings", "AutoInterrogate", reg::REG_BINARY, std::string(1, '\0')},
        {"Settings", "InterrogateRate", reg::REG_DWORD, Dword(200)},
        {"Settings", "ASCIINodes", reg::REG_BINARY, std::string(1, '\xFF')},
        {"Comms", "DataBits", reg::REG_DWORD, Dword(8)},
        {"Comms", "EventChar", reg::REG_BINARY, std::string(1, '\n')},
        {"Comms", "Baud", reg::REG_BINARY, std::string(1, '\x06')},
        {"Comms", "Port", reg::REG_DWORD, Dword(1)},
        {"Comms", "Parity", reg::REG_BINARY, std::string(1, '\0')},
        {"Comms", "StopBits", reg::REG_BINARY, std::string(1, '\0')},
        {"Comms", "RtsFlow", reg::REG_BINARY, std::string(1, '\x01')},
        {"Comms", "DtrFlow", reg::REG_BINARY, std::string(1, '\x01')},
        {"Comms", "CtsFlow", reg::REG_BINARY, std::string(1, '\0')},
        {"Comms", "DsrFlow", reg::REG_BINARY, std::string(1, '\0')},
        {"TextLogger", "TimeStamp", reg::REG_BINARY, std::string(1, '\x01')},
        {"TextLogger", "MaxLogRecs", reg::REG_DWORD, Dword(50000)},
        {"TextLogger", "ContinueLog", reg::REG_BINARY, std::string(1, '\x01')},
    };
    for (const Kind& k : kinds) {
        // Names the value in any failure, since the loop checks all 23 alike.
        SCOPED_TRACE(std::string(k.key) + "\\" + k.name);
        const auto v = Stored(k.key, k.name);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->type, k.type);
        EXPECT_EQ(v->data, k.data);
    }

    // A second start restores what the first one left, changes included.
    {
        auto w = Start();
        w->SetAltMode(amASCIIInterrogate);
        w->SetAutoInterrogate(true);
        // Bits 2 and 5 select C and F; A leaves the set, so the charted node becomes the lowest
        // one left, 2, as checked after the restart.
        w->SetNodes(0b00100100);
        w->SetInterrogateRate(50);
        w->SetAveraging(0);
        // A placement unlike the first-start one, to show the restart restores the stored
        // geometry.
        w->setGeometry(40, 50, 600, 400);
        w->close();
    }
    auto w = Start();
    EXPECT_EQ(w->geometry(), QRect(40, 50, 600, 400));
    EXPECT_EQ(w->AltMode(), amASCIIInterrogate);
    EXPECT_TRUE(w->AutoInterrogate());
    EXPECT_EQ(w->Nodes(), 0b00100100);
    EXPECT_EQ(w->CurrentNode(), 2);
    EXPECT_EQ(w->InterrogateRate(), 100u);  // 50 ran at 100 and was saved as 100
    EXPECT_EQ(w->Averaging(), 0);
    w->close();
}

TEST(VeltromSettings, FirstStartPlacementAndPortDialog)
{
    testsupport::PtyPair pty(1);
    auto w = Start();
    // No stored placement: the top left corner at the minimum size.
    EXPECT_EQ(w->geometry().topLeft(), QPoint(0, 0));
    EXPECT_EQ(w->size(), w->minimumSize());
    ASSERT_TRUE(w->DcComPort1->Connected());

    // "COM Port", then Cancel: the port stays closed and the old description stays.
    int shown = 0;
    // The runner stands in for showing the dialog and returns its result code; shown counts how
    // often the menu opens it.
    SetCommFrmRunner([&](TCommFrm& dialog) {
        ++shown;
        // The baud rate is changed even though the dialog is cancelled, so the unchanged 9600 in
        // the label shows the change was discarded.
        dialog.cbBaudRate->setCurrentIndex(br19200);
        return int(QDialog::Rejected);
    });
    w->mnuSettingsPortClick();
    EXPECT_EQ(shown, 1);
    // The menu closes the port to change it; a cancelled dialog does not reopen it.
    EXPECT_FALSE(w->DcComPort1->Connected());
    EXPECT_EQ(w->lbCOM->text(), "COM1:9600,8,N,1");

    // Again with OK: the new description is shown and the port opens.
    SetCommFrmRunner([&](TCommFrm& dialog) {
        dialog.cbBaudRate->setCurrentIndex(br19200);
        return int(QDialog::Accepted);
    });
    w->mnuSettingsPortClick();
    // Resets the runner so no later dialog uses this test's lambda.
    SetCommFrmRunner({});
    EXPECT_TRUE(w->DcComPort1->Connected());
    EXPECT_EQ(w->lbCOM->text(), "COM1:19200,8,N,1");

    // Fixed-frame mode while closed changes only the setting.
    w->ClosePort();
    w->SetKPAltimeter(true);
    EXPECT_FALSE(w->DcComPort1->Connected());
    w->close();
}

TEST(VeltromSettings, BadStoredValuesTakeDefaultsAndStartUpCompletes)
{
    struct Bad {
        const char* key;
        const char* name;
        uint32_t type;
        std::string data;
    };
    // A NaN speed of sound must load as the default 1475.
    const double nan = std::nan("");
    // Each entry lies outside what its setting accepts: AltMode 3, Gating 10 and Hold 6 are one
    // past their last index, Averaging's low byte 4 is one past 0..3, and MaxLogRecs 10 loads as
    // 1000.
    const Bad bad[] = {
        {"Settings", "AltMode", reg::REG_DWORD, Dword(3)},
        {"Settings", "Gating", reg::REG_DWORD, Dword(10)},
        {"Settings", "Hold", reg::REG_DWORD, Dword(6)},
        {"Settings", "Averaging", reg::REG_DWORD, Dword(0x104)},  // low byte 4
        {"Settings", "InterrogateRate", reg::REG_DWORD, Dword(0x80000000u)},
        {"Settings", "VOS", reg::REG_BINARY, std::string(reinterpret_cast<const char*>(&nan), 8)},
        {"Settings", "ASCIINodes", reg::REG_BINARY, std::string("\x05\x05", 2)},  // too long: the read raises
        {"Settings", "KPAltimeter", reg::REG_BINARY, std::string("\x01\x01\x01", 3)},
        {"Comms", "Baud", reg::REG_BINARY, std::string(1, '\x0D')},
        {"Comms", "Parity", reg::REG_BINARY, std::string(1, '\x05')},
        {"Comms", "StopBits", reg::REG_BINARY, std::string(1, '\x03')},
        {"Comms", "RtsFlow", reg::REG_BINARY, std::string(1, '\x04')},
        {"Comms", "DtrFlow", reg::REG_BINARY, std::string(1, '\x03')},
        {"Comms", "EventChar", reg::REG_BINARY, std::string("\x0D\x0D", 2)},
        {"TextLogger", "MaxLogRecs", reg::REG_DWORD, Dword(10)},
    };
    // Planted before Start, so FormCreate reads them on its first load.
    for (const Bad& b : bad)
        Put(b.key, b.name, b.type, b.data);
    testsupport::PtyPair pty(1);
    auto w = Start();
    EXPECT_TRUE(w->DcComPort1->Connected());  // the port still opens
    EXPECT_EQ(w->AltMode(), amFreeRunning);
    EXPECT_EQ(w->Gating(), 1);
    EXPECT_EQ(w->Hold(), 0);
    EXPECT_EQ(w->Averaging(), 3);
    EXPECT_EQ(w->InterrogateRate(), uint32_t(INT_MAX));  // clamped, not the default
    EXPECT_EQ(w->Processor()->VOS, 1475.0);
    EXPECT_EQ(w->Nodes(), 0xFF);
    EXPECT_FALSE(w->KPAltimeter());
    EXPECT_EQ(w->lbCOM->text(), "COM1:9600,8,N,1");
    EXPECT_EQ(w->DcComPort1->EventChar(), '\n');
    EXPECT_EQ(w->DcComPort1->FlowControl().ControlRts, rtsEnable);
    EXPECT_EQ(w->DcComPort1->FlowControl().ControlDtr, dtrEnable);
    EXPECT_EQ(w->Logger()->MaxLogRecs, 1000);
    w->close();
    // The clamped rate, not the stored 0x80000000, is what shut-down writes back.
    EXPECT_EQ(Stored("Settings", "InterrogateRate")->data, Dword(INT_MAX));
}

// The four index settings: every index their table (or enum) has loads as itself, every
// byte past it loads as the default; only the stored integer's low byte counts. The window's
// setters take the same indexes and refuse the rest. The sizes are written out: they are
// what stored files hold, so a table that changed its size would show here.
TEST(VeltromSettings, EveryStoredIndexLoadsWithinItsTableAndPastItTheDefault)
{
    using Field = uint8_t (*)(const app::VeltromSettings&);
    using Setter = void (*)(TfrmVeltrom&, uint8_t);
    using Getter = uint8_t (*)(const TfrmVeltrom&);
    // field reads the loaded settings; set and get go through the window, so one row checks both
    // the load path and the setters.
    const struct {
        const char* name;
        int count;  // indexes 0 .. count - 1 stand for an entry
        uint8_t def;
        Field field;
        Setter set;
        Getter get;
    } rows[] = {
        {"Gating", 10, 1, [](const app::VeltromSettings& s) { return s.Gating; },
         [](TfrmVeltrom& w, uint8_t v) { w.SetGating(v); }, [](const TfrmVeltrom& w) { return w.Gating(); }},
        {"Hold", 6, 0, [](const app::VeltromSettings& s) { return s.Hold; },
         [](TfrmVeltrom& w, uint8_t v) { w.SetHold(v); }, [](const TfrmVeltrom& w) { return w.Hold(); }},
        {"Averaging", 4, 3, [](const app::VeltromSettings& s) { return s.Averaging; },
         [](TfrmVeltrom& w, uint8_t v) { w.SetAveraging(v); }, [](const TfrmVeltrom& w) { return w.Averaging(); }},
        {"AltMode", 3, amFreeRunning, [](const app::VeltromSettings& s) { return uint8_t(s.AltMode); },
         [](TfrmVeltrom& w, uint8_t v) { w.SetAltMode(TAltMode(v)); },
         [](const TfrmVeltrom& w) { return uint8_t(w.AltMode()); }},
    };
    // Ties each written count to its table, so a change in any table's size fails to compile.
    static_assert(AltimeterDefs::kGatingCount == 10 && AltimeterDefs::kHoldCount == 6 &&
                  AltimeterDefs::kAveragingCount == 4 && kLastAltMode + 1 == 3);
    TRegistryCtrl ctrl;
    // A path of its own, so the walk does not disturb the window's settings under kBase.
    ctrl.SetRegPath("\\SOFTWARE\\Dovrane\\VeltromSettingsTest");
    for (const auto& row : rows) {
        reg::Store::Batch batch(reg::DefaultStore());  // one save for the whole walk
        std::vector<int32_t> stored;
        for (int32_t v = 0; v <= 0xFF; ++v)
            stored.push_back(v);
        // Values past one byte: 0x100 and INT32_MIN have low byte 0 and load as index 0; -1 and
        // INT32_MAX have low byte 0xFF and load as the default.
        for (const int32_t v : {0x100, 0x100 + row.count - 1, 0x100 + row.count, -1, INT32_MIN, INT32_MAX})
            stored.push_back(v);
        for (const int32_t v : stored) {
            SCOPED_TRACE(std::string(row.name) + " stored as " + std::to_string(v));
            ctrl.WriteInteger("Settings", row.name, v);
            const int low = v & 0xFF;
            // For Gating, with 10 entries and default 1: 0x109 has low byte 9 and loads as 9,
            // while 0x10A has low byte 10 and loads as 1.
            const uint8_t expected = low < row.count ? uint8_t(low) : row.def;
            const app::VeltromSettings s = app::LoadVeltromSettings(ctrl);
            ASSERT_EQ(row.field(s), expected);
            // Saving what was loaded must replace the stored integer with the index, e.g. Gating
            // stored as -1 reads back as 1.
            app::SaveVeltromSettings(ctrl, s);
            ASSERT_EQ(ctrl.ReadInteger("Settings", row.name, -1), expected);  // saved back as the index
        }
    }
    // FormCreate is not run here: only the setters and getters are used.
    TfrmVeltrom w;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The last index is accepted as it is.
        row.set(w, uint8_t(row.count - 1));
        EXPECT_EQ(row.get(w), row.count - 1);
        // One past the last is refused: the setting stays at the last index, except AltMode, which
        // falls back to free running.
        row.set(w, uint8_t(row.count));
        EXPECT_EQ(row.get(w), row.name == std::string("AltMode") ? amFreeRunning : row.count - 1);
    }
}

TEST(VeltromSettings, SettingsThatCannotBeSavedAtShutDownAreReported)
{
    testsupport::PtyPair pty(1);
    auto w = Start();
    // Something in the way of the registry file's new copy: the save at shut-down fails.
    const std::string obstacle = platform::RegistryDir() + "/HKEY_CURRENT_USER.reg.tmp." + std::to_string(::getpid());
    std::filesystem::create_directories(obstacle + "/x");
    // Cleared after start-up so only the report from shut-down is counted.
    testsupport::ReportedErrors().clear();
    w->close();
    ASSERT_EQ(testsupport::ReportedErrors().size(), 1u);
    EXPECT_NE(testsupport::ReportedErrors()[0].find("Cannot save the registry file"), std::string::npos);
    // The failed save leaves no AltMode behind in the store.
    EXPECT_FALSE(Stored("Settings", "AltMode").has_value());
}

TEST(VeltromSettings, ClosingDuringALogWritesItsClosingLineBeforeTheSettings)
{
    testsupport::TempDir dir;
    testsupport::PtyPair pty(1);
    auto w = Start();
    // Returns a fixed file instead of asking, so recording starts at once.
    w->Logger()->ChooseFile = [&](const app::LogSaveRequest&) { return std::optional<std::string>(dir.file("run.csv")); };
    w->mnuLogRecordClick();
    ASSERT_TRUE(w->Logger()->Active);
    // A single reply, so the closing line must count exactly one record.
    w->ReceiveBytes("3.5M\r\n");
    w->close();
    const std::string log = testsupport::ReadFile(dir.file("run.csv"));
    EXPECT_NE(log.find("Total Number of Log Records = 1\r\n"), std::string::npos);
    // The log was closed before "Settings" was written: the hive is not older than the log.
    const auto logTime = std::filesystem::last_write_time(dir.file("run.csv"));
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator(platform::RegistryDir()))
        if (entry.path().extension() == ".reg") {
            found = true;
            EXPECT_GE(entry.last_write_time(), logTime);
        }
    // Guards against the loop passing because no .reg file was found at all.
    EXPECT_TRUE(found);
    EXPECT_TRUE(Stored("Settings", "AltMode").has_value());
}

}  // namespace
