#pragma once
// The altimeter log writer: raw reply lines (".txt") or processed records (".csv"), one
// record per stored sample, optionally stamped with the time of day, with a record
// limit per file and an optional roll-over to a new dated file. Lines end with CR LF.
// Every record goes to the file as it is written, so a crash loses nothing logged.
#include "app/AltimeterDefs.h"
#include "platform/DateTime.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

class TRegistryCtrl;

namespace app {

// A failed create, write or close of the log file.
class TextLogError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The save-file question of Start: title, suggested name, filter, default extension
// and start folder. The answer is the chosen full name, or nothing when cancelled.
struct LogSaveRequest {
    std::string title;
    std::string suggestedName;
    std::string filter;          // "description|pattern"
    std::string defaultExtension;  // without the dot
    std::string folder;
};

}  // namespace app

class TTextLogger : public QObject {
public:
    static constexpr int32_t kMinLogRecs = 1000;
    static constexpr int32_t kMaxLogRecs = 50000;

    explicit TTextLogger(QObject* owner = nullptr);
    ~TTextLogger() override;  // stops the log and saves the settings; never throws

    // The four values under "TextLogger" of RegCtrl. Loading never fails: an unreadable
    // value takes its default, a record limit outside 1000..50000 is brought into range.
    void LoadSettings();
    void SaveSettings();

    void SetLogPath(const std::string& path);  // only an existing folder is taken
    void SetMaxLogRecs(int32_t count);         // only 1000..50000 is taken

    // Asks for the file (save dialog "Log On") and opens it; a cancel opens nothing.
    void Start();
    // Opens the log under Name with the format's extension; a missing folder opens nothing.
    void OpenFile(const std::string& name);
    // Writes one record; a full file is closed first and, with ContinueLog, the record
    // starts a new dated file.
    void AddLine(const std::string& line);
    // Writes the closing line and closes the file; nothing when no log is open.
    void Stop();

    // The extension (with its dot) and save-dialog filter of a format.
    static std::string FileExt(TLogFormat format);
    static std::string FileFilter(TLogFormat format);
    // "ddd_dd_mmm_hh_mm", for example "Sun_13_Dec_18_45".
    static std::string DatedName(platform::TDateTime when);

    TLogFormat Format = lfRaw;
    std::string LogPath;
    std::string FileName;
    std::string Header;
    int32_t RecordCount = 0;
    bool Active = false;
    bool TimeStamp = false;
    int32_t MaxLogRecs = kMaxLogRecs;
    bool ContinueLog = false;
    QPointer<TRegistryCtrl> RegCtrl;  // set by the owner; not owned

    // Seams: the save dialog and the question before a file of another name than the
    // one confirmed in the dialog is replaced. Defaults show Qt dialogs.
    std::function<std::optional<std::string>(const app::LogSaveRequest&)> ChooseFile;
    std::function<bool(const std::string& fileName)> ConfirmReplace;

private:
    std::string FullName(const std::string& name) const;
    void OpenPath(const std::string& fullName, bool uniqueName);
    void WriteText(const std::string& text);
    void CloseAfterError();

    int m_fd = -1;
};
