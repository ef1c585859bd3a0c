/*
 * Start-up and per-window settings for a TRegistryCtrl subclass. Loaded runs once: when RegPath is
 * missing, it imports default settings from a .reg file beside the executable, from the installed
 * share folder, or from the built-in "Z5Registry" resource (through a file, else straight from
 * memory). It then records the local IPv4 address under "Locations". SaveFormPlacement and
 * RestoreFormPlacement store a window's state byte and normal geometry under "Apps\<name>" through
 * the base class's typed reads and writes; the restore also applies the caption and icon from the
 * base key.
 */
#include "RegistryCtrlZ5.h"

#include "components/GenFun.h"
#include "components/SockUtils.h"
#include "platform/Debug.h"
#include "platform/ErrorReport.h"
#include "platform/SysError.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;
namespace reg = platform::registry;

namespace {

const char* const kResourceName = "Z5Registry";

// Empty by default, which means the path is read from /proc/self/exe.
std::function<std::string()>& ExePathSource()
{
    static std::function<std::string()> source;
    return source;
}

// The error_code overload is used so a missing or unreadable path gives false instead of throwing.
bool IsRegularFile(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Every import failure in this file is reported in this one wording, whether the import came from
// a file or from memory.
void ReportImportFailure(const std::string& fileName, const std::string& reason)
{
    platform::ReportError("Execute REGEDIT.EXE /S \"" + fileName + "\" failed, Error : " + reason);
}

}  // namespace

namespace RegistryCtrlZ5 {

std::string ExecutablePath()
{
    if (ExePathSource())
        return ExePathSource()();
    std::error_code ec;
    // This is the Linux link to the running executable; on any error the path is empty, and
    // InstallDefaults then does nothing.
    std::string self = fs::read_symlink("/proc/self/exe", ec).string();
    if (ec)
        return {};
    // For example, "/opt/app/bin/tool (deleted)" becomes "/opt/app/bin/tool".
    const std::string deleted = " (deleted)";  // the file was replaced while the program runs
    if (self.size() > deleted.size() && self.compare(self.size() - deleted.size(), deleted.size(), deleted) == 0)
        self.resize(self.size() - deleted.size());
    return self;
}

void SetExecutablePathSource(std::function<std::string()> source) { ExePathSource() = std::move(source); }

bool ImportRegFile(const std::string& FileName)
{
    platform::DebugLine("registry", "Importing " + FileName);
    try {
        const reg::ImportResult result = reg::DefaultStore().ImportRegFile(FileName);
        // When not ok, the store gave an error number, which is turned into system error text for
        // the report.
        if (!result.ok) {
            ReportImportFailure(FileName, platform::SysErrorText(result.errorNumber));
            return false;
        }
        // Lines the store could not import still count as success; they only produce a debug line.
        if (result.failedLines > 0)
            platform::DebugLine("registry", FileName + ": " + std::to_string(result.failedLines) + " lines not imported");
        return true;
    } catch (const reg::Error& e) {
        ReportImportFailure(FileName, e.what());
        return false;
    }
}

}  // namespace RegistryCtrlZ5

TRegistryCtrlZ5::TRegistryCtrlZ5(QObject* parent) : TRegistryCtrl(parent) {}

// Defaults are installed first so that WriteLocalLocation finds RegPath and writes the address
// into it. Any exception, including a components::RegistryError from the address write, ends here
// as a debug line.
void TRegistryCtrlZ5::Loaded()
{
    try {
        if (!RegPathExists())
            InstallDefaults();
        WriteLocalLocation();
    } catch (const std::exception& e) {
        platform::DebugLine("registry", std::string("Start-up registry work failed: ") + e.what());
    }
}

// RegPath is passed as stored (trimmed, backslashes kept), not through FullKeyPath, so LastKey is
// unchanged.
bool TRegistryCtrlZ5::RegPathExists() { return reg::DefaultStore().KeyExists(RootHKey(), RegPath()); }

void TRegistryCtrlZ5::InstallDefaults()
{
    const std::string exe = RegistryCtrlZ5::ExecutablePath();
    if (exe.empty())
        return;
    fs::path beside = exe;
    beside.replace_extension(".reg");
    // For example, the executable /opt/app/bin/tool gives beside = /opt/app/bin/tool.reg and a
    // candidate of the same name in the share data folder under /opt/app.
    const fs::path installed = fs::path(exe).parent_path().parent_path() / "share" / "Dovrane" / beside.filename();
    // The first existing regular file wins; the import's result is not checked, and no further
    // source is tried.
    for (const fs::path& candidate : {beside, installed}) {
        if (IsRegularFile(candidate)) {
            RegistryCtrlZ5::ImportRegFile(candidate.string());
            return;
        }
    }
    // Reached only when no file exists: the resource is written out under the beside name and
    // imported from there.
    if (ExtractResourceToFile(kResourceName, beside.string())) {
        RegistryCtrlZ5::ImportRegFile(beside.string());
        return;
    }
    // The program's folder is usually not writable once installed: import from memory.
    const auto resource = RegistryCtrl::LoadResource(kResourceName);
    // With no resource, or an empty one, nothing is installed and nothing is reported.
    if (!resource || resource->empty())
        return;
    platform::DebugLine("registry", "Importing the built-in defaults");
    try {
        const reg::ImportResult result = reg::DefaultStore().ImportRegText(*resource);
        // Failures are reported under the beside path, the file name the defaults would have had.
        if (!result.ok)
            ReportImportFailure(beside.string(), platform::SysErrorText(result.errorNumber));
    } catch (const reg::Error& e) {
        ReportImportFailure(beside.string(), e.what());
    }
}

void TRegistryCtrlZ5::WriteLocalLocation()
{
    // Skipped when RegPath is empty or still missing, for example when no defaults could be
    // installed, so the address write does not create the base key on its own.
    if (!RegPath().empty() && RegPathExists())
        WriteLocation("LOCAL", SockUtils::GetLocalIP());
}

// This goes through WriteString, so it raises components::RegistryError when the key cannot be
// written, and it sets LastKey to "Locations".
void TRegistryCtrlZ5::WriteLocation(const std::string& Name, const std::string& Value)
{
    WriteString("Locations", Name, Value);
}

// Empty when no current application is stored.
std::string TRegistryCtrlZ5::CurrentApp() { return ReadString("Apps", "CurrentApp", ""); }

void TRegistryCtrlZ5::SetCurrentApp(const std::string& Value)
{
    // An unknown name is not stored, yet listeners are still told, and CurrentApp then returns the
    // previous value.
    if (AppExists(Value))
        WriteString("Apps", "CurrentApp", Value);
    if (OnChangeApp)
        OnChangeApp(this);
}

// True when "Apps\<AppName>" exists below the base path.
bool TRegistryCtrlZ5::AppExists(const std::string& AppName) { return KeyExists("Apps", AppName); }

void TRegistryCtrlZ5::SaveFormPlacement(QWidget* Form, const std::string& AppName)
{
    if (!Form)
        return;
    // AppName is appended as given; an empty AppName gives "Apps\", which ResolveKey trims to
    // "Apps".
    const std::string key = "Apps\\" + AppName;
    const Qt::WindowStates states = Form->windowState();
    TWindowState state = wsNormal;
    // Minimized wins when both flags are set; a window that is only full screen is saved as
    // wsNormal.
    if (states & Qt::WindowMinimized)
        state = wsMinimized;
    else if (states & Qt::WindowMaximized)
        state = wsMaximized;
    WriteWindowState(key, "WindowState", state);
    // The normal (restored) placement, in the same client-area terms that restoring sets.
    QRect normal = Form->geometry();
    // A minimized, maximized or full-screen window reports its current geometry, so its restored
    // geometry is used instead whenever Qt holds a valid one.
    if ((states & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) && Form->normalGeometry().isValid())
        normal = Form->normalGeometry();
    // Here the TRect fields carry left, top, width and height, not right and bottom;
    // RestoreFormPlacement and KeepRectOnScreen read them the same way.
    WriteRect(key, "Position", TRect{normal.left(), normal.top(), normal.width(), normal.height()});
}

void TRegistryCtrlZ5::RestoreFormPlacement(QWidget* Form, const std::string& AppName)
{
    if (!Form)
        return;
    const std::string key = "Apps\\" + AppName;
    // The default placement is at 0,0 with a size of 100 by 100.
    TRect r = ReadRect(key, "Position", TRect{0, 0, 100, 100});
    TWindowState state = ReadWindowState(key, "WindowState", wsNormal);
    if (state != wsMaximized)
        state = wsNormal;  // minimised, or an ordinal we do not know
    // The state is cleared first so the geometry below applies to the normal window; maximizing
    // afterwards keeps that geometry as the one restored.
    Form->setWindowState(Qt::WindowNoState);
    // Negative positions go to 0 and sizes below 20 go to 20; for example, {-10, 5, 2000, 10}
    // becomes {0, 5, 2000, 20}.
    if (r.Top < 0)
        r.Top = 0;
    if (r.Bottom < 20)
        r.Bottom = 20;
    if (r.Left < 0)
        r.Left = 0;
    if (r.Right < 20)
        r.Right = 20;
    // The size the form will take: kept on the screen whole, not pushed partly off it by
    // the form's own minimum afterwards.
    r.Right = std::max(r.Right, Form->minimumWidth());
    // The size is raised to the form's minimum before the screen check, so that check sees the
    // size the form will actually take.
    r.Bottom = std::max(r.Bottom, Form->minimumHeight());
    // On a 1920 by 1080 screen, {1800, 100, 400, 300} has its right edge at 2200, so Left moves
    // back by 280 to 1520; a width of 2000 is first cut to 1920.
    GenFun::KeepRectOnScreen(r);
    // Wayland clients cannot place their windows; only the size applies there.
    if (QGuiApplication::platformName() == QLatin1String("wayland"))
        Form->resize(r.Right, r.Bottom);
    else
        Form->setGeometry(r.Left, r.Top, r.Right, r.Bottom);
    // Maximizing after the geometry is set means un-maximizing returns the form to the restored
    // rectangle.
    if (state == wsMaximized)
        Form->setWindowState(Qt::WindowMaximized);

    // A key of "\" resolves to the base key itself and sets LastKey to empty; without a "Caption"
    // value the current title stays.
    Form->setWindowTitle(QString::fromStdString(ReadString("\\", "Caption", Form->windowTitle().toStdString())));

    std::error_code ec;
    // A relative "Icon" path is taken against the current working directory.
    const fs::path icon = fs::absolute(fs::path(ReadString("\\", "Icon", "")), ec);
    // Cleared first so IconFile is empty whenever this restore sets no icon.
    m_iconFile.clear();
    if (!ec && IsRegularFile(icon)) {
        const QString name = QString::fromStdString(icon.string());
        // The file must be an image Qt can read, not just exist; otherwise the form's icon is left
        // unchanged.
        if (QImageReader(name).canRead()) {
            Form->setWindowIcon(QIcon(name));
            m_iconFile = icon.string();
        }
    }
}
