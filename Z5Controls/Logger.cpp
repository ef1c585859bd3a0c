#include "Logger.h"

#include "ConExchange.h"
#include "RemoteConExchange.h"
#include "Z5Errors.h"

#include "components/GenFun.h"
#include "components/RegistryCtrl.h"
#include "components/Timers.h"
#include "platform/DateTime.h"
#include "platform/Folders.h"
#include "platform/StrictNumbers.h"
#include "platform/TempFolder.h"
#include "platform/Text.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <time.h>
#include <vector>

namespace lf = z5::logfile;

namespace {

constexpr const char* kKey = "Log";
// Node number whose list is left out when nodes are told about the logging state.
constexpr int kSkippedNode = 253;
// The most the node-information block can take: a user-data and a version record per node.
constexpr int64_t kMaxNodeInfoSize = 256 * int64_t(TBBUserData::kSize + TVersionData::kSize);

QString FromLatin1(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }
std::string ToLatin1(const QString& s) { return s.toLatin1().toStdString(); }

bool WriteAll(QFile& file, const void* data, int64_t size)
{
    return file.write(static_cast<const char*>(data), size) == size;
}

// Removes the first occurrence of what from s, ignoring case.
std::string RemoveFirstText(const std::string& s, const std::string& what)
{
    if (what.empty())
        return s;
    const std::string upper = platform::text::UpperCase(s);
    const size_t at = upper.find(platform::text::UpperCase(what));
    if (at == std::string::npos)
        return s;
    return s.substr(0, at) + s.substr(at + what.size());
}

// Removes every occurrence of what from s, ignoring case.
std::string RemoveAllText(std::string s, const std::string& what)
{
    for (;;) {
        const size_t at = platform::text::UpperCase(s).find(platform::text::UpperCase(what));
        if (at == std::string::npos)
            return s;
        s.erase(at, what.size());
    }
}

// The monotonic clock of steady_clock, read at the resolution of the system tick: asked
// for every message, where the precise clock would cost more than the check is worth.
std::chrono::steady_clock::time_point CoarseNow()
{
    timespec ts{};
    if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0)
        return std::chrono::steady_clock::now();
    return std::chrono::steady_clock::time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

}  // namespace

TLogger::TLogger(QObject* parent) : QObject(parent) {}

TLogger::~TLogger()
{
    z5::Guarded(this, [this] { StopLogging(); });
    z5::Guarded(this, [this] { SaveSettings(); });
    if (m_attached && m_attached->Logger == this)
        m_attached->Logger = nullptr;
    if (Connection && Connection->Logger == this)
        Connection->Logger = nullptr;
    delete m_timerClient.data();
}

void TLogger::Loaded()
{
    LoadSettings();
    if (Connection) {
        if (m_attached && m_attached != Connection && m_attached->Logger == this)
            m_attached->Logger = nullptr;
        Connection->Logger = this;
        m_attached = Connection;
    }
    if (TimerList && !m_timerClient) {
        m_timerClient = new TTimerClient(this, [this](QObject*) { z5::Guarded(this, [this] { LogTimer(); }); });
        m_timerClient->SetTimerList(TimerList);
        m_timerClient->Loaded();
        m_timerClient->SetEnabled(true);
    }
}

// ---- Starting and stopping --------------------------------------------------------------

void TLogger::StartLogging()
{
    SizeLimit = 0;  // the application's own log: no size limit from the timer
    StartLog();
}

void TLogger::StartLog()
{
    if (IsLogging() || IsReplaying())
        return;
    if (DataFileName.empty())
        DataFileName = NextAutoLogFileName();
    for (TBBUserData& slot : m_userData)
        slot.Bytes.fill(0);
    NotifyNodes(0);
    if (!OpenLogFiles())
        return;
    NotifyNodes(1);
    SaveSettings();
    if (OnLogOn) {
        OnLogOn(this, DataFileName);
        LogStateList.Notify();
    }
}

bool TLogger::OpenLogFiles()
{
    if (IsLogging() || IsReplaying() || !RegCtrl || RegCtrl->RegPath().empty() || DataFileName.empty())
        return false;
    const QString dataName = FromLatin1(DataFileName);
    if (QFile::exists(dataName) && !QFile::remove(dataName))
        return false;
    IndexFileName = DataFileName + std::string(lf::kIndexSuffix);
    const QString indexName = FromLatin1(IndexFileName);
    if (QFile::exists(indexName) && !QFile::remove(indexName))
        return false;

    // Both files are new: a name that reappeared meanwhile (or a planted link) is refused.
    m_data.setFileName(dataName);
    m_index.setFileName(indexName);
    const auto mode = QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered;  // LogWriter buffers
    if (!m_data.open(mode) || !m_index.open(mode)) {
        CloseAndRemove();
        return false;
    }
    m_dataOut.Begin();
    m_indexOut.Begin();
    m_header.fill(0);
    const auto magic = lf::Magic();
    std::copy(magic.begin(), magic.end(), m_header.begin());
    lf::PutField(m_header, lf::kVersionOffset, lf::kVersion);
    platform::bytes::PutF64LE(m_header.data() + lf::kStartTimeOffset, platform::Now());
    m_recordCount = 0;
    m_dataSize = 0;
    m_writeFailed = false;
    // The header and the snapshot go to the file at once: a log is never empty on disk.
    if (!m_dataOut.Append(m_header.data(), lf::kHeaderSize) || !WriteSnapshot() || !m_dataOut.Flush()) {
        CloseAndRemove();
        return false;
    }
    m_freeCheckedAt = {};
    return true;
}

// The registry key goes through a file of our own in the private temporary folder, then
// into the log right after the header.
bool TLogger::WriteSnapshot()
{
    m_dataSize = lf::kHeaderSize;
    const std::string dir = platform::temp::PrivateTempDir();
    if (dir.empty())
        return false;
    QTemporaryFile temp(FromLatin1(dir + "/Z5Log.XXXXXX"));
    if (!temp.open())
        return false;
    TempFileName = ToLatin1(temp.fileName());
    temp.close();
    bool exported = false;
    try {
        exported = RegCtrl->ExportRegFile(RegCtrl->RegPath(), TempFileName);
    } catch (const std::exception&) {
        exported = false;
    }
    if (!exported || !temp.open())
        return false;
    lf::PutField(m_header, lf::kSnapshotOffset, m_dataSize);
    const QByteArray text = temp.readAll();
    if (!m_dataOut.Append(text.constData(), text.size()))
        return false;
    m_dataSize += text.size();
    lf::PutField(m_header, lf::kFirstRecordOffset, m_dataSize);
    return m_dataSize < std::min(MaxFileSize, lf::kMaxFileSize);
}

void TLogger::StopLogging()
{
    if (!IsLogging() || m_stopping)
        return;
    m_stopping = true;
    NotifyNodes(2);
    CollectRemoteNodeInfo();
    m_completing = true;
    int64_t fileSize = 0;
    // After a failed write the file does not hold what the offsets count: it is kept as it
    // is, never completed as if whole.
    const bool writeFailed = m_writeFailed;
    m_writeFailed = false;
    const bool complete = !writeFailed && CompleteLogFile(fileSize);
    m_dataOut.Flush();  // what an incomplete log holds is kept
    m_indexOut.Discard();
    m_data.close();
    m_index.close();
    QFile::remove(FromLatin1(IndexFileName));
    m_completing = false;
    m_stopping = false;
    if (!complete && !writeFailed)  // a failed write is reported by its writer
        Fail("The log file " + DataFileName + " could not be completed.");
    NotifyNodes(3);
    if (OnLogOff) {
        OnLogOff(this, DataFileName, int32_t(fileSize));
        LogStateList.Notify();
    }
    DataFileName.clear();
}

// Appends the node information, the index copy and the end mark, then writes the whole
// header at the start.
bool TLogger::CompleteLogFile(int64_t& fileSize)
{
    const bool indexWritten = m_indexOut.Flush();
    m_index.close();
    if (!indexWritten || !m_index.open(QIODevice::ReadOnly))
        return false;
    lf::PutField(m_header, lf::kRecordCountOffset, m_recordCount);
    lf::PutField(m_header, lf::kNodeInfoOffset, m_dataSize);
    for (int nd = 0; nd < 256; ++nd) {
        if (m_userData[nd].Empty())
            continue;
        const TConMsg user = m_userData[nd].View();
        const TConMsg version = m_versionData[nd].View();
        if (!m_dataOut.Append(user.data(), int64_t(user.size())) ||
            !m_dataOut.Append(version.data(), int64_t(version.size())))
            return false;
        m_dataSize += int64_t(user.size() + version.size());
    }
    lf::PutField(m_header, lf::kNodeInfoEndOffset, m_dataSize);
    lf::PutField(m_header, lf::kIndexOffset, m_dataSize);
    const QByteArray index = m_index.readAll();
    if (index.size() != m_recordCount * int64_t(lf::kIndexEntrySize) ||
        !m_dataOut.Append(index.constData(), index.size()))
        return false;
    m_dataSize += index.size();
    lf::PutField(m_header, lf::kIndexEndOffset, m_dataSize);
    const uint8_t end = lf::kEndMark;
    if (!m_dataOut.Append(&end, 1) || !m_dataOut.Flush())
        return false;
    m_dataSize += 1;
    platform::bytes::PutF64LE(m_header.data() + lf::kStopTimeOffset, platform::Now());
    if (!m_data.seek(0) || !WriteAll(m_data, m_header.data(), lf::kHeaderSize) || !m_data.flush())
        return false;
    // Written to an open file that was removed (or whose folder was): nothing is kept.
    if (!QFileInfo::exists(m_data.fileName()))
        return false;
    fileSize = m_dataSize;
    return true;
}

void TLogger::CloseAndRemove()
{
    const bool dataOpen = m_data.isOpen();
    const bool indexOpen = m_index.isOpen();
    m_dataOut.Discard();
    m_indexOut.Discard();
    m_data.close();
    m_index.close();
    if (dataOpen)
        m_data.remove();
    if (indexOpen)
        m_index.remove();
}

// ---- Records ----------------------------------------------------------------------------

void TLogger::LogMessage(const TConMsg& msg)
{
    if (!IsLogging() || m_completing)
        return;
    const int64_t len = msg.Len();
    if (len == 0)
        return;
    if (len > int64_t(msg.size()))
        return;  // not a whole message: a record must hold what its Len says
    if (!EnoughSpace(len + int64_t(lf::kIndexEntrySize))) {
        StopLogging();
        Fail(kLowSpaceText);
        return;
    }
    // The record, the largest closing part and one more index entry must still fit. (A
    // log that is being stopped cannot roll over; what does not fit is left out, and said.)
    const int64_t limit = std::min(MaxFileSize, lf::kMaxFileSize);
    auto fits = [&] {
        const int64_t closing = kMaxNodeInfoSize + (m_recordCount + 1) * int64_t(lf::kIndexEntrySize) + 1;
        return m_dataSize + len + closing <= limit;
    };
    if (!fits()) {
        if (!m_stopping && !RollOver())
            return;
        if (m_stopping || !fits()) {
            Fail("A message does not fit a log file of at most " + std::to_string(limit) + " bytes.");
            return;
        }
    }
    const uint8_t* bytes = msg.data();
    uint8_t entry[lf::kIndexEntrySize];
    platform::bytes::PutLE32(entry, uint32_t(m_dataSize));
    if (!m_indexOut.Append(entry, sizeof entry) || !m_dataOut.Append(bytes, len)) {
        WriteFailed();
        return;
    }
    m_dataSize += len;
    ++m_recordCount;
    m_freeEstimate -= len + int64_t(lf::kIndexEntrySize);
    if (OnLog)
        OnLog(this, msg.TimeStamp());
}

// Hands the records held in the writers to the files: a program that dies while a log is
// open loses what came since the last tick, not a buffer's worth.
void TLogger::FlushLog()
{
    if (!IsLogging() || m_completing)
        return;
    if (!m_dataOut.Flush() || !m_indexOut.Flush())
        WriteFailed();
}

void TLogger::WriteFailed()
{
    const std::string name = DataFileName;  // cleared by the stop
    m_writeFailed = true;
    StopLogging();
    Fail("Writing the log file " + name + " failed. Logging stopped.");
}

// The current log is full: it is completed and the next automatic file takes over.
bool TLogger::RollOver()
{
    const int64_t limit = SizeLimit;
    StopLogging();
    DataFileName = NextAutoLogFileName();
    StartLog();
    SizeLimit = limit;
    if (IsLogging())
        return true;
    Fail("The log could not continue in a new file. Logging stopped.");
    return false;
}

// Enough means at least kMinFreeSpace, and also room for the record and everything the
// closing of the log then appends (node information, a copy of the index written while
// the index file still exists, the end mark): a long log needs more than the fixed floor.
bool TLogger::EnoughSpace(int64_t bytes)
{
    const auto now = CoarseNow();
    const int64_t closing = kMaxNodeInfoSize + (m_recordCount + 1) * int64_t(lf::kIndexEntrySize) + 1;
    const int64_t needed = std::max(kMinFreeSpace, bytes + closing);
    const bool stale = m_freeCheckedAt == std::chrono::steady_clock::time_point{} ||
                       now - m_freeCheckedAt >= FreeSpaceRecheck;
    if (stale || m_freeEstimate < needed) {
        m_freeEstimate = FreeBytes(ToLatin1(QFileInfo(FromLatin1(DataFileName)).absolutePath()));
        m_freeCheckedAt = now;
    }
    return m_freeEstimate < 0 || m_freeEstimate >= needed;
}

int64_t TLogger::LogSize() const { return IsLogging() ? m_dataSize + m_recordCount * int64_t(lf::kIndexEntrySize) : 0; }

int64_t TLogger::FreeBytes(const std::string& folder) const
{
    return FreeSpaceSource ? FreeSpaceSource(folder) : platform::FreeDiskBytes(folder);
}

void TLogger::Fail(const std::string& text) { z5::HandleException(this, std::runtime_error(text)); }

// ---- Node information -------------------------------------------------------------------

// Copied through Assign, so a Len field larger than the slot is cut to what is kept.
void TLogger::StoreBBUserData(TNodes nd, const TBBUserData& data)
{
    const TBBUserData copy = data;
    m_userData[nd].Assign(copy.View());
}
void TLogger::StoreVersionData(TNodes nd, const TVersionData& data)
{
    const TVersionData copy = data;
    m_versionData[nd].Assign(copy.View());
}
void TLogger::StoreBBUserData(const TBBUserData& data) { StoreBBUserData(data.View().DestNode(), data); }
void TLogger::StoreVersionData(const TVersionData& data) { StoreVersionData(data.View().DestNode(), data); }

void TLogger::NotifyNodes(uint8_t state)
{
    if (Connection) {
        for (int nd = 0; nd < 256; ++nd) {
            if (nd == kSkippedNode || !Connection)
                continue;
            const TConNodeList* list = Connection->NodeList(TNodes(nd));
            if (!list || list->Count() == 0)
                continue;
            if (state == 2)
                CollectNodeInfo(*list);
            // A node told may leave the list, or free others: each is checked to be still there.
            const QList<TConNode*> nodes = list->Items;
            for (TConNode* node : nodes) {
                if (!Connection)
                    return;
                const TConNodeList* now = Connection->NodeList(TNodes(nd));
                if (now && now->Contains(node))
                    node->LogStateChanged(state);
            }
        }
    }
    if (state == 4)
        ResendNodeInfo();
}

void TLogger::CollectNodeInfo(const TConNodeList& list)
{
    const TNodes nd = list.Node;
    for (TConNode* node : list.Items) {
        TVersionData version;
        TBBUserData user;
        node->GetVersionData(version);
        node->GetBBUserData(user);
        StoreVersionData(nd, version);
        StoreBBUserData(nd, user);
        if (!m_versionData[nd].Empty())
            return;
    }
}

// The node information of nodes that live on other machines: the first node number (1 to
// 254) under which a remote exchange holds a node gets that node's data, and that is all.
void TLogger::CollectRemoteNodeInfo()
{
    const auto* exchange = qobject_cast<const TConExchange*>(Connection.data());
    if (!exchange)
        return;
    for (int i = 0; i < exchange->RemoteExchangeCount(); ++i) {
        const TRemoteConExchange* remote = exchange->RemoteExchange(i);
        if (!remote)
            continue;
        for (int nd = 1; nd <= 254; ++nd) {
            TConNode* node = remote->FirstNode(TNodes(nd));
            if (!node)
                continue;
            TVersionData version;
            TBBUserData user;
            node->GetVersionData(version);
            node->GetBBUserData(user);
            StoreVersionData(TNodes(nd), version);
            StoreBBUserData(TNodes(nd), user);
            return;
        }
    }
}

void TLogger::ResendNodeInfo()
{
    for (int nd = 0; nd < 256 && Connection; ++nd) {
        if (m_userData[nd].Empty())
            continue;
        // Copies: a node written to may change the stored data.
        const TVersionData version = m_versionData[nd];
        const TBBUserData user = m_userData[nd];
        if (!version.Empty())
            Connection->SendToNodes(nullptr, version.View().DestNode(), version.View(), false);
        if (Connection)
            Connection->SendToNodes(nullptr, user.View().DestNode(), user.View(), false);
    }
}

// ---- Automatic logs ---------------------------------------------------------------------

std::string TLogger::NextAutoLogFileName() const
{
    const QDir dir(FromLatin1(LogPath));
    const QString mask = FromLatin1(AutoLogBaseName + "*" + std::string(lf::kExtension));
    int64_t largest = 0;
    for (const QString& entry : dir.entryList({mask}, QDir::Files | QDir::Hidden)) {
        std::string rest = RemoveFirstText(ToLatin1(entry), AutoLogBaseName);
        rest = RemoveAllText(rest, std::string(lf::kExtension));
        const auto number = platform::ParseStrictInt(rest);
        if (number && *number > largest && *number <= INT32_MAX)
            largest = *number;
    }
    std::string folder = LogPath;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + AutoLogBaseName + std::to_string(largest + 1) + std::string(lf::kExtension);
}

void TLogger::LogTimer()
{
    FlushLog();
    if (IsLogging() && SizeLimit > 0 && LogSize() > SizeLimit)
        StopLogging();
    if (IsReplaying() || IsLogging() || !AutoLogOn)
        return;
    DataFileName = NextAutoLogFileName();
    FreeSpace = FreeBytes(LogPath);
    const double share = (100.0 - LogSafetyMargin) / 100.0;
    int64_t limit = FreeSpace > 0 ? int64_t(std::trunc(double(FreeSpace) * share)) : 0;
    if (MaxSize > 0 && int64_t(MaxSize) * 1000 < limit)
        limit = int64_t(MaxSize) * 1000;
    if (limit > kMaxSizeLimit)
        limit = kMaxSizeLimit;
    SizeLimit = limit;
    if (SizeLimit >= kMinFreeSpace)
        StartLog();
}

// ---- Settings ---------------------------------------------------------------------------

void TLogger::LoadSettings()
{
    LogPath = ToLatin1(QDir::currentPath());
    if (!RegCtrl)
        return;
    LogPath = RegCtrl->ReadString(kKey, "LogPath", LogPath);
    AutoLogBaseName = RegCtrl->ReadString(kKey, "AutoLogBaseName", "AutoLog");
    AutoLogOn = RegCtrl->ReadBool(kKey, "AutoLogOn", false);
    MaxSize = RegCtrl->ReadInteger(kKey, "MaxSize", 0);
    ReplaySpeed = RegCtrl->ReadInteger(kKey, "ReplaySpeed", 0);
    LogSafetyMargin = GenFun::LimitInt(0, 100, RegCtrl->ReadInteger(kKey, "LogSafetyMargin", 10));
    if (OnLogInfoChanged)
        OnLogInfoChanged(this);
}

void TLogger::SaveSettings()
{
    if (!RegCtrl || !RegCtrl->ValueExists(kKey, "LogPath"))
        return;
    RegCtrl->WriteString(kKey, "LogPath", LogPath);
    RegCtrl->WriteString(kKey, "AutoLogBaseName", AutoLogBaseName);
    RegCtrl->WriteBool(kKey, "AutoLogOn", AutoLogOn);
    RegCtrl->WriteInteger(kKey, "Version", lf::kVersion);
    RegCtrl->WriteInteger(kKey, "MaxSize", MaxSize);
    RegCtrl->WriteInteger(kKey, "ReplaySpeed", ReplaySpeed);
    RegCtrl->WriteInteger(kKey, "LogSafetyMargin", LogSafetyMargin);
}

// ---- Published references ---------------------------------------------------------------

QObject* TLogger::RegCtrlObject() const { return RegCtrl.data(); }
void TLogger::SetRegCtrlObject(QObject* value) { RegCtrl = qobject_cast<TRegistryCtrl*>(value); }
QObject* TLogger::ConnectionObject() const { return Connection.data(); }
void TLogger::SetConnectionObject(QObject* value) { Connection = qobject_cast<TBasicConExchange*>(value); }
QObject* TLogger::TimerListObject() const { return TimerList.data(); }
void TLogger::SetTimerListObject(QObject* value)
{
    TimerList = qobject_cast<TTimerList*>(value);
    if (m_timerClient)
        m_timerClient->SetTimerList(TimerList);
}
