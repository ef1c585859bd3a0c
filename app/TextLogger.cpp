/*
 * Writes the altimeter log through a raw POSIX descriptor. Start asks for a name through the
 * ChooseFile seam, then OpenFile or OpenPath creates the file and writes Header. AddLine appends
 * records and rolls over to a new dated file at the record limit, and Stop writes the record total
 * and closes. Active, m_fd, FileName and RecordCount are shared by these steps; a failed write or
 * close resets them together and throws app::TextLogError. The settings go through RegCtrl under
 * the "TextLogger" key.
 */
#include "TextLogger.h"

#include "components/RegistryCtrl.h"
#include "platform/Debug.h"
#include "platform/ErrorReport.h"
#include "platform/SysError.h"
#include "platform/Text.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <cerrno>
#include <fcntl.h>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
const char* const kShortDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Pads to at least two digits for the dated names: 5 gives "05", 13 stays "13".
std::string Two(int v)
{
    std::string s = std::to_string(v);
    if (s.size() < 2)
        s.insert(s.begin(), '0');
    return s;
}

// The name with its extension replaced (or added when it has none).
std::string ChangeFileExt(const std::string& name, const std::string& ext)
{
    // A dot counts as an extension only after the last slash: "/a.b/log" with ".txt" gives
    // "/a.b/log.txt", while "run.csv" gives "run.txt".
    const std::size_t slash = name.rfind('/');
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return name.substr(0, dot) + ext;
    return name + ext;
}

QWidget* OwnerWidget(QObject* o)
{
    // Finds the nearest QWidget up the parent chain so the dialogs get a parent window; nullptr
    // when no ancestor is a widget.
    for (; o; o = o->parent())
        if (auto* w = qobject_cast<QWidget*>(o))
            return w;
    return nullptr;
}

std::optional<std::string> ShowSaveDialog(QWidget* owner, const app::LogSaveRequest& r)
{
    QFileDialog dialog(owner, QString::fromStdString(r.title), QString::fromStdString(r.folder));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Only the part before '|' is a Qt filter, so "Text file (*.txt)|*.txt" becomes "Text file
    // (*.txt)".
    dialog.setNameFilter(QString::fromStdString(r.filter.substr(0, r.filter.find('|'))));
    dialog.setDefaultSuffix(QString::fromStdString(r.defaultExtension));
    dialog.selectFile(QString::fromStdString(r.suggestedName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first().toStdString();
}
}  // namespace

TTextLogger::TTextLogger(QObject* owner) : QObject(owner)
{
    QWidget* widget = OwnerWidget(owner);
    // The QPointer turns null if the owner widget is destroyed, so the seams never receive a
    // dangling parent.
    QPointer<QWidget> guard(widget);
    ChooseFile = [guard](const app::LogSaveRequest& r) { return ShowSaveDialog(guard, r); };
    ConfirmReplace = [guard](const std::string& fileName) {
        return QMessageBox::question(guard, QStringLiteral("Log On"),
                                     QString::fromStdString(fileName) + " already exists.\nDo you want to replace it?") ==
               QMessageBox::Yes;
    };
}

TTextLogger::~TTextLogger()
{
    // Stop and SaveSettings are guarded separately so that a failing stop still saves the
    // settings; errors are reported, never rethrown.
    try {
        Stop();
    } catch (const std::exception& e) {
        platform::ReportError(e.what());
    }
    try {
        SaveSettings();
    } catch (const std::exception& e) {
        platform::ReportError(e.what());
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

void TTextLogger::LoadSettings()
{
    std::error_code ec;
    // The working folder is the default path, both without RegCtrl and when the stored path is
    // unreadable.
    LogPath = fs::current_path(ec).string();
    if (!RegCtrl)
        return;
    // Runs one read and falls back to the given default if it throws, so one bad value doesn't
    // stop the others from loading.
    auto guard = [](const char* name, auto def, auto read) {
        try {
            return read();
        } catch (const std::exception& e) {
            platform::DebugLine("settings", std::string("value ") + name + " unreadable, default used: " + e.what());
            return def;
        }
    };
    TRegistryCtrl& reg = *RegCtrl;
    const char* key = "TextLogger";
    LogPath = guard("LogPath", LogPath, [&] { return reg.ReadString(key, "LogPath", LogPath); });
    TimeStamp = guard("TimeStamp", true, [&] { return reg.ReadBool(key, "TimeStamp", true); });
    const int32_t recs = guard("MaxLogRecs", kMaxLogRecs, [&] { return reg.ReadInteger(key, "MaxLogRecs", kMaxLogRecs); });
    // Stored values are clamped: 200 loads as 1000, and 90000 loads as 50000.
    MaxLogRecs = std::clamp(recs, kMinLogRecs, kMaxLogRecs);
    ContinueLog = guard("ContinueLog", true, [&] { return reg.ReadBool(key, "ContinueLog", true); });
}

void TTextLogger::SaveSettings()
{
    if (!RegCtrl)
        return;
    const char* key = "TextLogger";
    RegCtrl->WriteString(key, "LogPath", LogPath);
    RegCtrl->WriteBool(key, "TimeStamp", TimeStamp);
    RegCtrl->WriteInteger(key, "MaxLogRecs", MaxLogRecs);
    RegCtrl->WriteBool(key, "ContinueLog", ContinueLog);
}

std::string TTextLogger::FileExt(TLogFormat format) { return format == lfProcessed ? ".csv" : ".txt"; }

std::string TTextLogger::FileFilter(TLogFormat format)
{
    return format == lfProcessed ? "Text file (*.csv)|*.csv" : "Text file (*.txt)|*.txt";
}

std::string TTextLogger::DatedName(platform::TDateTime when)
{
    const platform::DateTimeParts p = platform::DecodeDateTime(when);
    // Shifts the day and month numbers onto the zero-based tables: day of week 7 gives index 6
    // "Sun", 1 gives "Mon", and month 12 gives "Dec". Day 13 at 18:45 yields "Sun_13_Dec_18_45".
    return std::string(kShortDays[(p.dayOfWeek + 6) % 7]) + "_" + Two(p.day) + "_" + kShortMonths[(p.month + 11) % 12] +
           "_" + Two(p.hour) + "_" + Two(p.minute);
}

void TTextLogger::SetLogPath(const std::string& path)
{
    std::error_code ec;
    if (!path.empty() && fs::is_directory(path, ec))
        LogPath = path;
}

void TTextLogger::SetMaxLogRecs(int32_t count)
{
    // Unlike LoadSettings, an out-of-range count is dropped rather than clamped.
    if (count >= kMinLogRecs && count <= kMaxLogRecs)
        MaxLogRecs = count;
}

std::string TTextLogger::FullName(const std::string& name) const
{
    std::error_code ec;
    // Replaces any extension with the format's own, makes the name absolute against the working
    // folder and removes "." and ".." parts.
    fs::path full = fs::absolute(fs::path(ChangeFileExt(name, FileExt(Format))), ec);
    return full.lexically_normal().string();
}

void TTextLogger::Start()
{
    const std::string ext = FileExt(Format);
    app::LogSaveRequest request{"Log On", DatedName(platform::Now()) + ext, FileFilter(Format), ext.substr(1), LogPath};
    const std::optional<std::string> chosen = ChooseFile ? ChooseFile(request) : std::nullopt;
    if (!chosen || chosen->empty())
        return;
    // The dialog asked about the name as chosen; the file really written may be another.
    const std::string full = FullName(*chosen);
    std::error_code ec;
    const std::string asChosen = fs::absolute(fs::path(*chosen), ec).lexically_normal().string();
    // For example, "data.log" chosen in raw format is written as "data.txt"; if that file exists,
    // ConfirmReplace must answer yes, and a missing seam counts as no.
    if (full != asChosen && fs::exists(full, ec) && !(ConfirmReplace && ConfirmReplace(full)))
        return;
    // Truncates an existing file; a TextLogError from the create reaches Start's caller.
    OpenFile(*chosen);
}

void TTextLogger::OpenFile(const std::string& name)
{
    const std::string full = FullName(name);
    OpenPath(full, false);
}

void TTextLogger::OpenPath(const std::string& fullName, bool uniqueName)
{
    const fs::path path(fullName);
    const std::string folder = path.parent_path().string();
    std::error_code ec;
    // A missing folder returns quietly with the logger unchanged; an empty parent is checked as
    // the root.
    if (!fs::is_directory(folder.empty() ? "/" : folder, ec))
        return;
    std::string name = fullName;
    int fd = -1;
    if (uniqueName) {
        // A rolled-over file never replaces an earlier log: "_2", "_3", ... are tried.
        const std::string stem = (path.parent_path() / path.stem()).string();
        const std::string ext = path.extension().string();
        for (int n = 1; fd < 0; ++n) {
            name = n == 1 ? fullName : stem + "_" + std::to_string(n) + ext;
            // O_EXCL makes the create fail rather than reuse an existing name, so "x.txt" existing
            // leads to "x_2.txt". Any error other than EEXIST, or more than 10000 tries, ends the
            // loop with fd negative.
            fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd < 0 && (errno != EEXIST || n > 10000))
                break;
        }
    } else {
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    if (fd < 0)
        throw app::TextLogError("Unable to create log file " + name + ": " + platform::SysErrorText(errno));
    m_fd = fd;
    // Keeps a trailing slash so that AddLine's roll-over can append a dated name directly.
    LogPath = folder == "/" ? folder : folder + "/";
    FileName = name;
    RecordCount = 0;
    Active = true;
    // The header isn't counted in RecordCount; a failed header write closes the file and throws.
    if (!Header.empty())
        WriteText(Header + "\r\n");
}

void TTextLogger::WriteText(const std::string& text)
{
    std::size_t done = 0;
    // Loops because write may store only part of the text; EINTR retries.
    while (done < text.size()) {
        const ssize_t n = ::write(m_fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A zero-byte write is reported as ENOSPC. The file is closed before the throw, so a
            // failed write leaves the logger inactive.
            const int err = n < 0 ? errno : ENOSPC;
            const std::string name = FileName;
            CloseAfterError();
            throw app::TextLogError("Unable to write log file " + name + ": " + platform::SysErrorText(err) +
                                "; logging stopped");
        }
        done += static_cast<std::size_t>(n);
    }
}

void TTextLogger::CloseAfterError()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    Active = false;
    RecordCount = 0;
}

void TTextLogger::AddLine(const std::string& line)
{
    if (!Active)
        return;
    // With MaxLogRecs 1000, the 1001st call stops the full file, which gets the total line "=
    // 1000". With ContinueLog it then opens a new uniquely named dated file in LogPath, where this
    // record becomes the first. Errors propagate and the record is lost.
    if (RecordCount >= MaxLogRecs) {
        Stop();
        if (ContinueLog)
            OpenPath(LogPath + DatedName(platform::Now()) + FileExt(Format), true);
    }
    // Without ContinueLog, or when the roll-over folder no longer exists, no file is open and the
    // record is dropped.
    if (!Active)
        return;
    std::string record;
    if (TimeStamp)
        record = platform::FormatDateTime("hh:nn:ss.zzz", platform::Now()) + ",";
    record += line;
    if (!platform::text::EndsWith(line, "\r\n"))
        record += "\r\n";
    WriteText(record);
    // The count rises only after a successful write, since WriteText throws otherwise.
    ++RecordCount;
}

void TTextLogger::Stop()
{
    if (!Active)
        return;
    std::string error;
    // A write failure is held until the state is reset, so Stop always leaves the logger inactive;
    // WriteText has already closed the descriptor then.
    try {
        WriteText("Total Number of Log Records = " + std::to_string(RecordCount) + "\r\n");
    } catch (const app::TextLogError& e) {
        error = e.what();
    }
    if (m_fd >= 0 && ::close(m_fd) != 0 && error.empty())
        error = "Unable to close log file " + FileName + ": " + platform::SysErrorText(errno);
    m_fd = -1;
    Active = false;
    RecordCount = 0;
    if (!error.empty())
        throw app::TextLogError(error);
}
