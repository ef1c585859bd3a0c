#pragma once
// The exchange logger: records the traffic of a node exchange in a log file of its own
// format (LogFile.h). The exchange hands it every message to be logged; each becomes a
// record of the data file and an offset in the index file. Stopping appends the version
// and user data of every node, a copy of the index and an end byte, and completes the
// header. Automatic logging, driven by the timer list, starts numbered files in LogPath
// whenever the logger is idle and rolls over when a size limit taken from the free disk
// space is reached. Settings live under the registry key "Log".
//
// Records are written through a buffer; every tick of the timer hands what it holds to the
// files, and a new log has its header and registry snapshot in the file from the start, so
// a program killed with a log open loses at most the records since the last tick.
//
// Created in code, the logger needs an explicit Loaded() once RegCtrl, Connection and
// TimerList are set: it loads the settings, attaches to the exchange and starts its timer
// client. A destroyed logger detaches itself from the exchange.
#include "BasicConExchange.h"
#include "ConMsg.h"
#include "LogDefs.h"
#include "LogFile.h"
#include "LogWriter.h"
#include "NotifyList.h"

#include "components/Events.h"

#include <QFile>
#include <QObject>
#include <QPointer>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

class TRegistryCtrl;
class TTimerClient;
class TTimerList;

class TLogger : public QObject, public z5::IExchangeLogger {
    Q_OBJECT
    Q_PROPERTY(bool UseRegistry MEMBER UseRegistry)
    Q_PROPERTY(QObject* RegCtrl READ RegCtrlObject WRITE SetRegCtrlObject)
    Q_PROPERTY(QObject* Connection READ ConnectionObject WRITE SetConnectionObject)
    Q_PROPERTY(QObject* TimerList READ TimerListObject WRITE SetTimerListObject)
public:
    // Below this many free bytes on the log drive a log is stopped, and no automatic log
    // starts with a smaller size limit.
    static constexpr int64_t kMinFreeSpace = 100000;
    // Automatic logs stay below this size, so every offset of the file fits its field.
    static constexpr int64_t kMaxSizeLimit = 0x7FFF0000;
    static constexpr const char* kLowSpaceText = "Disk drive low on space. Logging stopped.";

    // Free bytes of the drive that holds a folder; -1 when unknown.
    using FreeSpaceFn = std::function<int64_t(const std::string& Folder)>;

    explicit TLogger(QObject* parent = nullptr);
    // Stops a running log and saves the settings; errors go to the library's error hook.
    ~TLogger() override;

    // Published.
    bool UseRegistry = true;
    QPointer<TRegistryCtrl> RegCtrl;
    QPointer<TBasicConExchange> Connection;
    QPointer<TTimerList> TimerList;
    LogDefs::TOnLogOnEvent OnLogOn;
    LogDefs::TOnCheckLogOnEvent OnCheckLogOn;  // kept for callers; this logger never fires it
    LogDefs::TOnLogOffEvent OnLogOff;
    LogDefs::TOnLogEvent OnLog;  // a record was written; given the message's time stamp
    LogDefs::TOnReplayEvent OnReplay;
    TNotifyEvent OnReplayOpen, OnReplayStart, OnReplayClose, OnReplayFinish, OnPause, OnCont, OnSync;
    TNotifyEvent OnLogInfoChanged;

    // Settings (registry key "Log").
    std::string LogPath;
    std::string AutoLogBaseName = "AutoLog";
    bool AutoLogOn = false;
    int32_t MaxSize = 0;  // thousands of bytes; 0 = no cap
    int32_t ReplaySpeed = 0;
    int32_t LogSafetyMargin = 10;  // percent of the free space left unused, 0..100

    int64_t FreeSpace = 0;
    // Size at which the timer rolls a log over; 0 for a log the application started.
    int64_t SizeLimit = 0;
    std::string IndexFileName;
    // The log to open next, or the one open. StartLogging names one when it is empty.
    std::string DataFileName;
    std::string TempFileName;  // the registry snapshot of the last start (removed after use)

    // The log-state list is notified right after OnLogOn and right after OnLogOff (each
    // only when that event is assigned); the other list is there for callers.
    TNotifyList LogNotifyList;
    TNotifyList LogStateList;

    // Where free space comes from (default: the file system); tests inject their own.
    FreeSpaceFn FreeSpaceSource;
    // How long a free-space reading is trusted while logging (minus what was written
    // since); 0 asks for every message.
    std::chrono::milliseconds FreeSpaceRecheck{100};
    // A log file never grows past this (nor past what its offset fields can hold); the log
    // continues in the next automatic file.
    int64_t MaxFileSize = z5::logfile::kMaxFileSize;

    void Loaded();

    bool IsLogging() const override { return m_data.isOpen(); }
    bool IsReplaying() const override { return false; }
    // Opens DataFileName (or the next automatic name when it is empty) as a new log.
    void StartLogging();
    void StopLogging();
    void LogMessage(const TConMsg& Msg) override;
    // Bytes of the data and index files while logging; 0 otherwise.
    int64_t LogSize() const;
    void StoreBBUserData(TNodes nd, const TBBUserData& Data);
    void StoreVersionData(TNodes nd, const TVersionData& Data);
    // From the exchange: kept under the message's DestNode.
    void StoreBBUserData(const TBBUserData& Data) override;
    void StoreVersionData(const TVersionData& Data) override;
    // 0 a log is about to open, 1 opened, 2 about to close, 3 closed, 4 resend node info.
    void NotifyNodes(uint8_t State);
    std::string NextAutoLogFileName() const;
    void LogTimer();
    void LoadSettings();
    void SaveSettings();

    const TBBUserData& BBUserData(TNodes nd) const { return m_userData[nd]; }
    const TVersionData& VersionData(TNodes nd) const { return m_versionData[nd]; }
    int64_t RecordCount() const { return m_recordCount; }

    QObject* RegCtrlObject() const;
    void SetRegCtrlObject(QObject* Value);
    QObject* ConnectionObject() const;
    void SetConnectionObject(QObject* Value);
    QObject* TimerListObject() const;
    void SetTimerListObject(QObject* Value);

private:
    void StartLog();
    bool OpenLogFiles();
    bool WriteSnapshot();
    bool CompleteLogFile(int64_t& fileSize);
    void CloseAndRemove();
    void CollectNodeInfo(const TConNodeList& List);
    void CollectRemoteNodeInfo();
    void ResendNodeInfo();
    int64_t FreeBytes(const std::string& folder) const;
    bool EnoughSpace(int64_t bytes);
    bool RollOver();
    void FlushLog();
    void WriteFailed();
    void Fail(const std::string& text);

    QPointer<TTimerClient> m_timerClient;
    QPointer<TBasicConExchange> m_attached;  // the exchange whose Logger names this logger
    std::array<TBBUserData, 256> m_userData{};
    std::array<TVersionData, 256> m_versionData{};
    QFile m_data;
    QFile m_index;
    z5::LogWriter m_dataOut{m_data};  // every write to the data file goes through it
    z5::LogWriter m_indexOut{m_index};
    z5::logfile::Header m_header{};
    int64_t m_dataSize = 0;  // bytes in the data file so far
    int64_t m_recordCount = 0;
    bool m_stopping = false;    // StopLogging runs (nodes are being told)
    bool m_completing = false;  // the closing parts are being written
    bool m_writeFailed = false; // bytes held for the files were lost: the log is not completed
    int64_t m_freeEstimate = 0;
    std::chrono::steady_clock::time_point m_freeCheckedAt{};
};
