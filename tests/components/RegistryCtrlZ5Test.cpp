/*
 * Tests the start-up work of the extended registry component. On a first start with no key under
 * its path, Loaded looks for default settings in a .reg file beside the program, then in a data
 * folder, then in the built-in resource, imports them and records the local address under
 * Locations. A Fixture redirects the executable path, resource lookup, host facts and debug output
 * into a temporary folder, counts import messages and restores every hook when destroyed. Further
 * tests cover import failures, a held registry lock, the current application, saving and restoring
 * form placement within screen limits, and the caption and icon taken from the root key.
 */
#include "components/RegistryCtrlZ5.h"

#include "../platform/RegLockHolder.h"
#include "TestSupport.h"
#include "components/SockUtils.h"
#include "platform/Folders.h"
#include "platform/Debug.h"
#include "platform/SysError.h"

#include <QImage>
#include <QWidget>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace {

namespace reg = platform::registry;
namespace fs = std::filesystem;

// Registry path used by every test; the first-start checks rely on its key not existing yet.
const char* const kPath = "\\SOFTWARE\\Dovrane\\Veltrom";
// The resource sets a single value, so reading Origin tells which source was imported.
const std::string kResource = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Dovrane\\Veltrom\\Settings]\r\n"
                              "\"Origin\"=\"resource\"\r\n";

// A program installed in a temporary folder, its resource, host facts and a count of imports.
struct Fixture {
    testsupport::TempDir dir;
    std::string exe;
    // Reset to nullopt to test a start that has no resource to fall back on.
    std::optional<std::string> resource = kResource;
    // Counts debug lines that begin with Importing, one per import performed.
    int imports = 0;

    // The hooks capture this, so a Fixture must stay at one address for its whole life. The
    // executable sits in a subfolder of the temporary folder, which leaves room for a data folder
    // beside that subfolder.
    explicit Fixture(const std::string& exeFolder = "bin")
    {
        exe = dir.file(exeFolder + "/Veltrom");
        fs::create_directories(fs::path(exe).parent_path());
        // The member is read on each call, so changing exe after construction, as one test does,
        // takes effect.
        RegistryCtrlZ5::SetExecutablePathSource([this] { return exe; });
        RegistryCtrl::SetResourceSource([this](const std::string& name) {
            // Only the name Z5Registry is served; any other name finds nothing.
            return name == "Z5Registry" ? resource : std::nullopt;
        });
        SockUtils::SetHostFacts({[] { return std::optional<std::string>("host"); },
                                 [] { return std::vector<SockUtils::HostFacts::Interface>{{"10.1.2.3", true, false}}; }});
        platform::SetDebugHook([this](std::string_view, std::string_view text) {
            // rfind from position 0 can match only at the start, so this is a prefix test.
            imports += text.rfind("Importing", 0) == 0;
        });
    }
    // Clearing each hook restores the default behaviour so that later tests are not affected.
    ~Fixture()
    {
        RegistryCtrlZ5::SetExecutablePathSource({});
        RegistryCtrl::SetResourceSource({});
        SockUtils::SetHostFacts({});
        platform::SetDebugHook({});
    }
    std::unique_ptr<TRegistryCtrlZ5> Start()
    {
        auto ctrl = std::make_unique<TRegistryCtrlZ5>();
        ctrl->SetRegPath(kPath);
        // Loaded performs the first-start work, so each component returned by Start has already
        // imported any defaults.
        ctrl->Loaded();
        return ctrl;
    }
};

TEST(RegistryCtrlZ5, FirstStartWritesAndImportsTheDefaultsOnce)
{
    Fixture f;
    auto ctrl = f.Start();
    // The resource is written byte for byte beside the executable, under its name plus .reg.
    const std::string regFile = f.dir.file("bin/Veltrom.reg");
    EXPECT_EQ(testsupport::ReadFile(regFile), kResource);
    EXPECT_EQ(ctrl->ReadString("Settings", "Origin", ""), "resource");
    EXPECT_EQ(ctrl->ReadString("Locations", "LOCAL", ""), "10.1.2.3");
    EXPECT_EQ(f.imports, 1);

    // Second start: the key exists, nothing is written or imported; LOCAL is rewritten.
    fs::remove(regFile);
    ctrl->WriteString("Locations", "LOCAL", "old");
    auto again = f.Start();
    EXPECT_FALSE(fs::exists(regFile));
    EXPECT_EQ(f.imports, 1);
    EXPECT_EQ(again->ReadString("Locations", "LOCAL", ""), "10.1.2.3");
}

TEST(RegistryCtrlZ5, WhereTheDefaultsComeFrom)
{
    const std::string own = "REGEDIT4\n[HKEY_CURRENT_USER\\SOFTWARE\\Dovrane\\Veltrom\\Settings]\n\"Origin\"=\"file\"\n";
    {
        // A .reg file beside the program is imported and not overwritten.
        Fixture f;
        testsupport::WriteFile(f.dir.file("bin/Veltrom.reg"), own);
        auto ctrl = f.Start();
        EXPECT_EQ(ctrl->ReadString("Settings", "Origin", ""), "file");
        EXPECT_EQ(testsupport::ReadFile(f.dir.file("bin/Veltrom.reg")), own);
        // Removing the key makes the next block another first start.
        reg::DefaultStore().DeleteKeyTree(reg::HKEY_CURRENT_USER, kPath);
    }
    {
        // The installed data folder.
        Fixture f;
        // A data folder under share, next to the program's folder, is used when no file lies
        // beside the program, and nothing is then written beside the program.
        fs::create_directories(f.dir.file("share/Dovrane"));
        testsupport::WriteFile(f.dir.file("share/Dovrane/Veltrom.reg"), own);
        auto ctrl = f.Start();
        EXPECT_EQ(ctrl->ReadString("Settings", "Origin", ""), "file");
        EXPECT_FALSE(fs::exists(f.dir.file("bin/Veltrom.reg")));
        reg::DefaultStore().DeleteKeyTree(reg::HKEY_CURRENT_USER, kPath);
    }
    {
        // The program's folder cannot be written: the resource is imported from memory.
        Fixture f;
        // A plain file where the program's folder should be prevents the resource from being
        // written to disk.
        testsupport::WriteFile(f.dir.file("locked"), "a file, so nothing can be made below it");
        f.exe = f.dir.file("locked/Veltrom");
        auto ctrl = f.Start();
        EXPECT_EQ(ctrl->ReadString("Settings", "Origin", ""), "resource");
        EXPECT_EQ(ctrl->ReadString("Locations", "LOCAL", ""), "10.1.2.3");
        reg::DefaultStore().DeleteKeyTree(reg::HKEY_CURRENT_USER, kPath);
    }
    {
        // No file and no resource: nothing at all, not even LOCAL.
        Fixture f;
        // With no file and no resource, the start writes nothing, not even the local address.
        f.resource.reset();
        auto ctrl = f.Start();
        EXPECT_FALSE(ctrl->RegPathExists());
        EXPECT_FALSE(reg::DefaultStore().KeyExists(reg::HKEY_CURRENT_USER, "SOFTWARE\\Dovrane\\Veltrom\\Locations"));
        EXPECT_EQ(f.imports, 0);
    }
}

// Another program holds the registry lock at the first start. The start goes on after one
// bounded wait with the lock reported once; the defaults, the local address and a change
// made meanwhile are there for the program at once, and land in the registry as soon as
// the lock is free.
TEST(RegistryCtrlZ5, FirstStartWhileAnotherProgramHoldsTheLock)
{
    Fixture f;
    testsupport::RegLockHolder holder(platform::RegistryDir());
    ASSERT_TRUE(holder.Held());
    testsupport::ReportedErrors().clear();
    auto ctrl = f.Start();
    EXPECT_EQ(ctrl->ReadString("Settings", "Origin", ""), "resource");
    EXPECT_EQ(ctrl->ReadString("Locations", "LOCAL", ""), "10.1.2.3");
    ctrl->WriteInteger("Settings", "Rate", 300);
    // A separate store reading the same folder shows that nothing has reached the disk while the
    // lock is held.
    EXPECT_FALSE(reg::Store(platform::RegistryDir()).KeyExists(reg::HKEY_CURRENT_USER, kPath));
    ASSERT_EQ(testsupport::ReportedErrors().size(), 1u);
    EXPECT_NE(testsupport::ReportedErrors()[0].find("locked by another program"), std::string::npos);

    ASSERT_EQ(holder.Release(), 0);
    const std::string base = std::string(kPath) + "\\";
    // The pending changes are saved without any further call once the lock is freed; polling for
    // up to 30 seconds allows for that.
    EXPECT_TRUE(testsupport::WaitFor([&] {
        reg::Store disk(platform::RegistryDir());
        return disk.GetValue(reg::HKEY_CURRENT_USER, base + "Locations", "LOCAL") &&
               disk.GetValue(reg::HKEY_CURRENT_USER, base + "Settings", "Origin") &&
               disk.GetValue(reg::HKEY_CURRENT_USER, base + "Settings", "Rate");
    }, std::chrono::seconds(30)));
    // A final explicit save raises nothing and adds no error report.
    EXPECT_NO_THROW(reg::DefaultStore().SavePending());
    EXPECT_EQ(testsupport::ReportedErrors().size(), 1u);
}

TEST(RegistryCtrlZ5, ImportFailureIsReportedAndStartGoesOn)
{
    Fixture f;
    // Text that is not a registry file makes the import fail; the one report names the import
    // command and the system text for EINVAL.
    testsupport::WriteFile(f.dir.file("bin/Veltrom.reg"), "this is no registry file\n");
    testsupport::ReportedErrors().clear();
    auto ctrl = f.Start();
    ASSERT_EQ(testsupport::ReportedErrors().size(), 1u);
    EXPECT_EQ(testsupport::ReportedErrors()[0], "Execute REGEDIT.EXE /S \"" + f.dir.file("bin/Veltrom.reg") +
                                                    "\" failed, Error : " + platform::SysErrorText(EINVAL));
    // A failed import leaves no key, so no settings exist under the path.
    EXPECT_FALSE(ctrl->RegPathExists());

    testsupport::ReportedErrors().clear();
    // A missing file fails with the system text for ENOENT in its report.
    EXPECT_FALSE(RegistryCtrlZ5::ImportRegFile(f.dir.file("missing.reg")));
    ASSERT_EQ(testsupport::ReportedErrors().size(), 1u);
    EXPECT_NE(testsupport::ReportedErrors()[0].find(platform::SysErrorText(ENOENT)), std::string::npos);
    // Cleared so the captured errors do not carry into other tests.
    testsupport::ReportedErrors().clear();
}

TEST(RegistryCtrlZ5, ShippedDefaultsHoldTheProgramsDefaults)
{
    Fixture f;
    // The resource is disabled so that the shipped file, copied from the source tree, is the only
    // source of defaults.
    f.resource.reset();
    fs::copy_file(std::string(DOV_SOURCE_DIR) + "/app/Veltrom.reg", f.dir.file("bin/Veltrom.reg"));
    auto ctrl = f.Start();
    EXPECT_EQ(f.imports, 1);
    EXPECT_EQ(ctrl->ReadFloat("Settings", "VOS", 0), 1475.0);
    EXPECT_EQ(ctrl->ReadInteger("Settings", "Gating", -1), 1);
    EXPECT_EQ(ctrl->ReadInteger("Settings", "Hold", -1), 0);
    EXPECT_EQ(ctrl->ReadInteger("Settings", "Averaging", -1), 3);
    EXPECT_EQ(ctrl->ReadBool("Settings", "KPAltimeter", true), false);
    EXPECT_EQ(ctrl->ReadInteger("Settings", "LogFormat", -1), 1);
    EXPECT_EQ(ctrl->ReadInteger("Settings", "AltMode", -1), 0);
    EXPECT_EQ(ctrl->ReadBool("Settings", "AutoInterrogate", false), true);
    EXPECT_EQ(ctrl->ReadInteger("Settings", "InterrogateRate", -1), 200);
    EXPECT_EQ(ctrl->ReadByte("Settings", "ASCIINodes", 0), 255);
    EXPECT_EQ(ctrl->ReadInteger("Comms", "DataBits", -1), 8);
    EXPECT_EQ(ctrl->ReadByte("Comms", "EventChar", 0), 10);
    EXPECT_EQ(ctrl->ReadByte("Comms", "Baud", 0), 6);
    EXPECT_EQ(ctrl->ReadInteger("Comms", "Port", -1), 1);
    EXPECT_EQ(ctrl->ReadByte("Comms", "Parity", 9), 0);
    EXPECT_EQ(ctrl->ReadByte("Comms", "StopBits", 9), 0);
    EXPECT_EQ(ctrl->ReadByte("Comms", "RtsFlow", 9), 1);
    EXPECT_EQ(ctrl->ReadByte("Comms", "DtrFlow", 9), 1);
    EXPECT_EQ(ctrl->ReadBool("Comms", "CtsFlow", true), false);
    EXPECT_EQ(ctrl->ReadBool("Comms", "DsrFlow", true), false);
    EXPECT_EQ(ctrl->ReadBool("TextLogger", "TimeStamp", false), true);
    EXPECT_EQ(ctrl->ReadInteger("TextLogger", "MaxLogRecs", -1), 50000);
    EXPECT_EQ(ctrl->ReadBool("TextLogger", "ContinueLog", false), true);
    // LogPath is not set by the shipped file.
    EXPECT_FALSE(ctrl->ValueExists("TextLogger", "LogPath"));
    // The shipped file must parse with no rejected lines.
    const reg::RegParse parse = reg::ParseRegText(testsupport::ReadFile(f.dir.file("bin/Veltrom.reg")));
    EXPECT_TRUE(parse.badLines.empty());
}

TEST(RegistryCtrlZ5, CurrentApp)
{
    Fixture f;
    TRegistryCtrlZ5 ctrl;
    ctrl.SetRegPath(kPath);
    int changes = 0;
    // The callback receives the component itself as sender, once for each SetCurrentApp call.
    ctrl.OnChangeApp = [&](QObject* sender) {
        EXPECT_EQ(sender, &ctrl);
        ++changes;
    };
    EXPECT_EQ(ctrl.CurrentApp(), "");
    ctrl.SetCurrentApp("Sonar");  // no key "Apps\Sonar": nothing written, still fired
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(ctrl.ValueExists("Apps", "CurrentApp"));
    // Once the key exists, setting the app stores the name and CurrentApp reads it back.
    reg::DefaultStore().CreateKey(reg::HKEY_CURRENT_USER, "SOFTWARE\\Dovrane\\Veltrom\\Apps\\Sonar");
    ctrl.SetCurrentApp("Sonar");
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(ctrl.CurrentApp(), "Sonar");
    // AppExists ignores case.
    EXPECT_TRUE(ctrl.AppExists("sonar"));
}

TEST(RegistryCtrlZ5, PlacementRoundTripAndRestoreRules)
{
    Fixture f;
    // A fixed 1280 by 1024 screen makes the corrections below predictable.
    GenFun::SetScreenSizeSource([] { return GenFun::ScreenSize{1280, 1024}; });
    TRegistryCtrlZ5 ctrl;
    ctrl.SetRegPath(kPath);

    QWidget form;
    form.setGeometry(120, 80, 400, 300);
    // Placement is kept under Apps plus the form name, as a Position rectangle of left, top, width
    // and height and a WindowState byte.
    ctrl.SaveFormPlacement(&form, "Altimeter");
    EXPECT_EQ(ctrl.ReadRect("Apps\\Altimeter", "Position", TRect{}), (TRect{120, 80, 400, 300}));
    EXPECT_EQ(ctrl.ReadWindowState("Apps\\Altimeter", "WindowState", wsMaximized), wsNormal);
    QWidget restored;
    ctrl.RestoreFormPlacement(&restored, "Altimeter");
    EXPECT_EQ(restored.geometry(), QRect(120, 80, 400, 300));

    // Stored state and position -> restored geometry and state
    const struct {
        int state;
        TRect stored;
        QRect geometry;
        Qt::WindowStates states;
    } cases[] = {
        {0, {-50, -10, 5, 5}, {0, 0, 20, 20}, Qt::WindowNoState},
        {0, {1500, 0, 400, 300}, {880, 0, 400, 300}, Qt::WindowNoState},
        {1, {10, 10, 300, 200}, {10, 10, 300, 200}, Qt::WindowNoState},
        {2, {10, 10, 300, 200}, {10, 10, 300, 200}, Qt::WindowMaximized},
        {7, {10, 10, 300, 200}, {10, 10, 300, 200}, Qt::WindowNoState},
    };
    // Only state 2 restores maximised; 0, 1 and unknown values give a normal window. A negative
    // position moves to 0 and 5 by 5 grows to 20 by 20, and a form past the right edge is pulled
    // back to 1280 - 400 = 880.
    for (const auto& c : cases) {
        ctrl.WriteByte("Apps\\Altimeter", "WindowState", static_cast<std::uint8_t>(c.state));
        ctrl.WriteRect("Apps\\Altimeter", "Position", c.stored);
        QWidget w;
        ctrl.RestoreFormPlacement(&w, "Altimeter");
        EXPECT_EQ(w.windowState(), c.states) << c.state;
        // A maximised widget holds the stored rectangle as its normal geometry.
        const QRect normal = (c.states & Qt::WindowMaximized) ? w.normalGeometry() : w.geometry();
        EXPECT_EQ(normal, c.geometry) << c.state;
        if (c.states & Qt::WindowMaximized) {
            // Saved again while maximised: the normal placement is what is kept.
            ctrl.SaveFormPlacement(&w, "Copy");
            EXPECT_EQ(ctrl.ReadWindowState("Apps\\Copy", "WindowState", wsNormal), wsMaximized);
            EXPECT_EQ(ctrl.ReadRect("Apps\\Copy", "Position", TRect{}), c.stored);
        }
    }
    // A stored size below the form's own minimum: kept on the screen at the size the form
    // takes, not pushed partly off it by the minimum afterwards.
    const struct {
        TRect stored;
        QRect geometry;
    } small[] = {
        {{0, 1024 - 243, 440, 243}, {0, 1024 - 286, 440, 286}},
        {{1280 - 300, 100, 300, 400}, {1280 - 440, 100, 440, 400}},
        {{50, 60, 10, 10}, {50, 60, 440, 286}},
    };
    // The minimum size is applied before the rectangle is kept on screen: 440 by 243 at top 781
    // grows to 286 high and its top moves to 1024 - 286 = 738, so the bottom stays at the screen
    // edge.
    for (const auto& c : small) {
        ctrl.WriteByte("Apps\\Altimeter", "WindowState", 0);
        ctrl.WriteRect("Apps\\Altimeter", "Position", c.stored);
        QWidget w;
        w.setMinimumSize(440, 286);
        ctrl.RestoreFormPlacement(&w, "Altimeter");
        EXPECT_EQ(w.geometry(), c.geometry) << c.stored.Left << "," << c.stored.Top;
    }
    // Nothing stored: 0, 0, 100, 100.
    QWidget fresh;
    ctrl.RestoreFormPlacement(&fresh, "Unknown");
    EXPECT_EQ(fresh.geometry(), QRect(0, 0, 100, 100));
    // Restores the real screen query for later tests.
    GenFun::SetScreenSizeSource({});
}

TEST(RegistryCtrlZ5, CaptionAndIconFromTheRootKey)
{
    Fixture f;
    TRegistryCtrlZ5 ctrl;
    ctrl.SetRegPath(kPath);
    QWidget form;
    form.setWindowTitle("Veltrom");
    // With no Caption stored the title stays as set, and no icon file is recorded.
    ctrl.RestoreFormPlacement(&form, "Altimeter");
    EXPECT_EQ(form.windowTitle(), "Veltrom");
    EXPECT_EQ(ctrl.IconFile(), "");

    // The caption is read from the root key as UTF-8.
    ctrl.WriteString("#ROOT", "Caption", "Veltrom \xC3\xA9");
    const std::string png = f.dir.file("icon.png");
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(png)));
    testsupport::WriteFile(f.dir.file("not-an-image.png"), "text");
    // Icon value -> IconFile afterwards
    const struct {
        std::string value;
        std::string iconFile;
    } cases[] = {
        {"", ""}, {f.dir.file("missing.png"), ""}, {f.dir.path(), ""}, {f.dir.file("not-an-image.png"), ""}, {png, png},
    };
    // Only a readable image file becomes the icon; an empty value, a missing file, a folder or a
    // file that is not an image leave IconFile empty. The last row is valid, so the form ends with
    // an icon.
    for (const auto& c : cases) {
        ctrl.WriteString("#ROOT", "Icon", c.value);
        ctrl.RestoreFormPlacement(&form, "Altimeter");
        EXPECT_EQ(ctrl.IconFile(), c.iconFile) << c.value;
    }
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Veltrom \xC3\xA9"));
    EXPECT_FALSE(form.windowIcon().isNull());
}

TEST(RegistryCtrlZ5, ExecutablePathIsTheRunningProgram)
{
    // No Fixture is made, so the path comes from the running test binary itself.
    EXPECT_EQ(fs::path(RegistryCtrlZ5::ExecutablePath()).filename(), "components_tests");
}

}  // namespace
