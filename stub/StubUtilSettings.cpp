/*
 * Reads and writes the agent's two INI settings files through a table of keys, each naming its
 * file, section, key, kind, default text and an optional overriding option item. The file names
 * and the folder come from callbacks kept in a mutex-guarded static holder, and every read asks
 * them again. A key whose file the package does not name gives its default and is never written.
 * Typed readers build on the text and 64-bit readers, and the flag reader asks the transient
 * option first. A probe time that cannot be written is kept in a second guarded static so that
 * ProbeSecondsLastInEffect still sees it.
 */
#include "StubUtilSettings.h"

#include "StubGlob.h"
#include "StubOptions.h"
#include "platform/TempFolder.h"
#include "stub/utils/UtilsPaths.h"
#include "stub/utils/UtilsRegIni.h"
#include "stub/utils/UtilsText.h"

#include <algorithm>
#include <mutex>
#include <optional>

namespace StubUtil {

namespace {

// Holds the two callbacks; every set and every copy takes the lock, so a callback is never read
// while it is being replaced.
struct Sources {
    std::mutex lock;
    std::function<TUpdateFileNames()> names;
    std::function<std::string()> folder;
};

Sources& TheSources()
{
    // A function-local static is built on first use with thread-safe initialisation, so no reader
    // can see the holder before it exists.
    static Sources sources;
    return sources;
}

// Copies the member under the lock and returns the copy, so the callback runs after the lock is
// released; a callback that calls a setter then cannot deadlock on the non-recursive mutex.
template <typename Fn>
Fn Current(Fn Sources::*member)
{
    Sources& s = TheSources();
    std::lock_guard guard(s.lock);
    return s.*member;
}

TUpdateFileNames FileNames()
{
    const auto source = Current(&Sources::names);
    // An empty callback gives two empty names, which HasFile treats as no file.
    return source ? source() : TUpdateFileNames{};
}

std::string FileOf(TSettingsFile file)
{
    // Any value other than Original maps to the information file.
    return file == TSettingsFile::Original ? GetOriginalIniName() : GetInfoIniName();
}

// Without a name from the package there is no settings file: the agent's folder alone
// must never be opened as one.
bool HasFile(TSettingsFile file)
{
    // Asks the source again on every call; only the bare name is checked, never the full path or
    // whether the file exists.
    const TUpdateFileNames names = FileNames();
    return !(file == TSettingsFile::Original ? names.OriginalFileName : names.InfoFileName).empty();
}

// Short aliases keep each row of the key table on one line.
constexpr auto O = TSettingsFile::Original;
constexpr auto I = TSettingsFile::Info;
constexpr auto Text = TSettingKind::Text;
constexpr auto I64 = TSettingKind::Int64;
constexpr auto I32 = TSettingKind::Int32;
constexpr auto Flag = TSettingKind::Flag;

// Every key of both files with its section, kind, default and overriding option item.
constexpr TSettingKey kKeyProbeSecondsInterval{O, "OriginalSetup", "ProbeSecondsInterval", I64, "0", -1};
constexpr TSettingKey kKeyProbeSecondsLast{O, "OriginalSetup", "ProbeSecondsLast", I64, "0", -1};
constexpr TSettingKey kKeyReAskSecondsInterval{O, "OriginalSetup", "ReAskSecondsInterval", I64, "0", -1};
constexpr TSettingKey kKeyReAskSecondsLast{O, "OriginalSetup", "ReAskSecondsLast", I64, "0", -1};
constexpr TSettingKey kKeyVersionOriginal{O, "OriginalSetup", "VersionOriginal", I32, "0", -1};
constexpr TSettingKey kKeyOrigStamp{O, "OriginalSetup", "Stamp", I32, "0", -1};
constexpr TSettingKey kKeyOrigProgramName{O, "OriginalSetup", "ProgramName", Text, "", -1};
constexpr TSettingKey kKeyTargetDir{O, "Directories", "TargetDir", Text, "", -1};
constexpr TSettingKey kKeySharedDir{O, "Directories", "SharedDir", Text, "", -1};
constexpr TSettingKey kKeyAuxiliaryDir{O, "Directories", "AuxiliaryDir", Text, "", -1};
constexpr TSettingKey kKeyStartUpLink{O, "UnInstall", "StartUpLink", Text, "", -1};
constexpr TSettingKey kKeyCheckforNewUpdateLink{O, "UnInstall", "CheckforNewUpdateLink", Text, "", -1};
constexpr TSettingKey kKeyBtnText{O, "MsgBox", "BtnText", Text, "|&OK|&Cancel|&Yes|&No|&Abort|&Retry|&Ignore|", -1};
constexpr TSettingKey kKeyError{O, "MsgBox", "Error", Text, "Error", -1};
constexpr TSettingKey kKeyConfirm{O, "MsgBox", "Confirm", Text, "Confirm", -1};
constexpr TSettingKey kKeyAttention{O, "MsgBox", "Attention", Text, "Attention", -1};
constexpr TSettingKey kKeyCharSet{O, "MsgBox", "CharSet", I32, "0", -1};
constexpr TSettingKey kKeyFontName{O, "MsgBox", "FontName", Text, "Tahoma", -1};
constexpr TSettingKey kKeyFontSize{O, "MsgBox", "FontSize", I32, "8", -1};

constexpr TSettingKey kKeyDownloadURL_UPDATE{I, "NewSetup", "DownloadURL_UPDATE", Text, "", -1};
constexpr TSettingKey kKeyNameOfUpdateFile{I, "NewSetup", "NameOfUpdateFile", Text, "", -1};
constexpr TSettingKey kKeySizeOfUpdateFile{I, "NewSetup", "SizeOfUpdateFile", I32, "0", -1};
// Only seven information flags carry an option item; the two shortcut-removal flags and every key
// of the local file use -1 and are read from the file alone.
constexpr TSettingKey kKeyConfirmDownload{I, "NewSetup", "RequestConfirmationBeforeDownload", Flag, "0",
                                           kReqConfBeforeDownload};
constexpr TSettingKey kKeyConfirmDownloadForce{I, "NewSetup", "RequestConfirmationBeforeDownloadForce", Flag, "0",
                                                kReqConfBeforeDownloadForce};
constexpr TSettingKey kKeyConfirmInstall{I, "NewSetup", "RequestConfirmationBeforeInstall", Flag, "0",
                                          kReqConfBeforeInstall};
constexpr TSettingKey kKeyConfirmInstallForce{I, "NewSetup", "RequestConfirmationBeforeInstallForce", Flag, "0",
                                               kReqConfBeforeInstallForce};
constexpr TSettingKey kKeyBackgroundUpdate{I, "NewSetup", "BackgroundUpdate", Flag, "0", kBackgroundUpdate};
constexpr TSettingKey kKeyShutDownMethod{I, "NewSetup", "ShutDownMethod", Text, "", -1};
constexpr TSettingKey kKeyRestartProcess{I, "NewSetup", "RestartProcess", Flag, "0", kRestartProcess};
constexpr TSettingKey kKeyInformFinish{I, "NewSetup", "InformFinish", Flag, "0", kInformFinish};
constexpr TSettingKey kKeyRunningProcess{I, "NewSetup", "RunningProcess", Text, "", -1};
// ProgramName and Stamp exist in both files under different sections, so each file has its own
// constant.
constexpr TSettingKey kKeyInfoProgramName{I, "NewSetup", "ProgramName", Text, "", -1};
constexpr TSettingKey kKeyVersionNew{I, "NewSetup", "VersionNew", I32, "0", -1};
constexpr TSettingKey kKeyInfoStamp{I, "NewSetup", "Stamp", I32, "0", -1};
constexpr TSettingKey kKeyValidVersions{I, "NewSetup", "ValidVersions", Text, "", -1};
constexpr TSettingKey kKeyRemoveStartUp{I, "NewSetup", "RemoveStartUpShortcut", Flag, "0", -1};
constexpr TSettingKey kKeyRemoveCheckForNew{I, "NewSetup", "RemoveCheckForNewUpdateShortcut", Flag, "0", -1};
constexpr TSettingKey kKeyAutoInform{I, "General", "AutoInform", I64, "0", -1};
constexpr TSettingKey kKeyDownloadURL_INFORM{I, "AutoInform", "DownloadURL_INFORM", Text, "", -1};
constexpr TSettingKey kKeyNameOfInformFile{I, "AutoInform", "NameOfInformFile", Text, "", -1};
constexpr TSettingKey kKeySizeOfInformFile{I, "AutoInform", "SizeOfInformFile", I32, "0", -1};
constexpr TSettingKey kKeyAutoInformW{I, "AutoInform", "AutoInformW", I32, "360", -1};
constexpr TSettingKey kKeyAutoInformH{I, "AutoInform", "AutoInformH", I32, "360", -1};

// The time as readable text beside a stored time: "05-MAR-2024 13:45:10".
bool WriteTimeWithText(const TSettingKey& setting, int64_t seconds)
{
    // Without a named file nothing is written, not even the text line.
    if (!HasFile(setting.file))
        return false;
    const std::string file = FileOf(setting.file);
    const bool ok = Utils::WriteIniInt64(file, setting.section, setting.key, seconds);
    // Seconds divided by 86,400 give days with a fraction: 90,000 seconds is 1.0417 days.
    const std::string text = Utils::FormatDateTimeText(" ", double(seconds) / 86400.0);
    // The text goes under the key with a "__" prefix. The text write is the left operand, so it
    // runs even when the number failed, and the result is true only when both writes succeeded.
    return Utils::WriteIniString(file, setting.section, std::string("__") + setting.key, text) && ok;
}

// The probe time of this run that the local settings file did not take.
struct UnstoredTime {
    std::mutex lock;
    // Empty means no time is kept; a value is the newest time that failed to be stored.
    std::optional<int64_t> seconds;
};

UnstoredTime& UnstoredProbeTime()
{
    static UnstoredTime unstored;
    return unstored;
}

// Takes a 64-bit value, so the 32-bit writers below pass their values through unchanged.
bool WriteInt(const TSettingKey& setting, int64_t value)
{
    if (!HasFile(setting.file))
        return false;
    return Utils::WriteIniInt64(FileOf(setting.file), setting.section, setting.key, value);
}

}  // namespace

void SetUpdateFileNamesSource(std::function<TUpdateFileNames()> source)
{
    // Passing an empty function restores the fallback of empty names.
    std::lock_guard guard(TheSources().lock);
    TheSources().names = std::move(source);
}

void SetAgentFolderSource(std::function<std::string()> source)
{
    std::lock_guard guard(TheSources().lock);
    // Passing an empty function restores the executable's folder.
    TheSources().folder = std::move(source);
}

std::string GetAgentFolder()
{
    const auto source = Current(&Sources::folder);
    // The result is what GetOriginalIniName, GetInfoIniName and GetDownloadFolder append names to.
    return Utils::FixTrailingBackslash(source ? source() : Utils::GetExeDir(true), true);
}

// With no name this returns only the folder, which is why every accessor checks HasFile first.
std::string GetOriginalIniName() { return GetAgentFolder() + FileNames().OriginalFileName; }
std::string GetInfoIniName() { return GetAgentFolder() + FileNames().InfoFileName; }

std::string GetDownloadFolder() { return GetAgentFolder() + kDownloadFolderName + "/"; }

bool EnsureDownloadFolder()
{
    std::string folder = GetDownloadFolder();
    // Drops the trailing "/" that GetDownloadFolder always appends, so the folder itself is
    // passed.
    folder.pop_back();
    return platform::temp::EnsurePrivateDir(folder);
}

std::string ReadSettingText(const TSettingKey& setting)
{
    if (!HasFile(setting.file))
        return setting.def;
    return Utils::ReadIniString(FileOf(setting.file), setting.section, setting.key, setting.def);
}

int64_t ReadSettingInt64(const TSettingKey& setting)
{
    // The default text is parsed once; a default that is not a number becomes 0.
    const int64_t def = Utils::StrToInt64Def(setting.def, 0);
    if (!HasFile(setting.file))
        return def;
    return Utils::ReadIniInt64(FileOf(setting.file), setting.section, setting.key, def);
}

int32_t ReadSettingInt32(const TSettingKey& setting)
{
    // Keeps the low 32 bits as a signed value: 4,294,967,295 gives -1 and 4,294,967,296 gives 0.
    return int32_t(uint32_t(uint64_t(ReadSettingInt64(setting))));
}

bool ReadSettingFlag(const TSettingKey& setting)
{
    // With -1 the option is skipped. A set option decides without the file: item 1 is true and any
    // other set value is false.
    if (setting.transientItem >= 0) {
        const int item = GetTransientOption(setting.transientItem);
        if (item != kTransientUnset)
            return item == 1;
    }
    // Any other text, such as "true" or "2", is false.
    return ReadSettingText(setting) == "1";
}

int64_t ReadOrigProbeSecondsInterval() { return ReadSettingInt64(kKeyProbeSecondsInterval); }
int64_t ReadOrigProbeSecondsLast() { return ReadSettingInt64(kKeyProbeSecondsLast); }
int64_t ReadOrigReAskSecondsInterval() { return ReadSettingInt64(kKeyReAskSecondsInterval); }
int64_t ReadOrigReAskSecondsLast() { return ReadSettingInt64(kKeyReAskSecondsLast); }
int32_t ReadOrigVersionOriginal() { return ReadSettingInt32(kKeyVersionOriginal); }
int32_t ReadOrigStamp() { return ReadSettingInt32(kKeyOrigStamp); }
std::string ReadOrigProgramName() { return ReadSettingText(kKeyOrigProgramName); }

bool WriteOrigProbeSecondsInterval(int64_t seconds) { return WriteInt(kKeyProbeSecondsInterval, seconds); }
bool WriteOrigProbeSecondsLast(int64_t seconds)
{
    const bool stored = WriteTimeWithText(kKeyProbeSecondsLast, seconds);
    // Picks the log text: empty on success, the last error when the file is named but the write
    // failed, or a fixed note when the package names no file.
    const std::string error = stored                             ? std::string()
                            : HasFile(TSettingsFile::Original) ? Utils::GetLastErrorText()
                                                               : std::string("the package names no settings file");
    bool firstFailure = false;
    {
        UnstoredTime& unstored = UnstoredProbeTime();
        std::lock_guard guard(unstored.lock);
        // True only for a failure with nothing kept, so repeated failures are logged once until a
        // successful write clears the kept time.
        firstFailure = !stored && !unstored.seconds;
        // A success clears the kept time; a failure replaces it with this newer time.
        unstored.seconds = stored ? std::nullopt : std::optional<int64_t>(seconds);
    }
    // Logged after the lock is released, because GetOriginalIniName runs the source callbacks.
    if (firstFailure)
        WriteDebugLog("Cannot write ProbeSecondsLast to " + GetOriginalIniName() + " - " + error
                      + " - the probe time is kept in memory for this run");
    return stored;
}

int64_t ProbeSecondsLastInEffect()
{
    // The file is read before the lock is taken, so no file access happens under it.
    const int64_t stored = ReadOrigProbeSecondsLast();
    UnstoredTime& unstored = UnstoredProbeTime();
    std::lock_guard guard(unstored.lock);
    // Stored 1,000 with 1,600 kept gives 1,600; if the file later holds a newer time, that time
    // wins.
    return unstored.seconds ? std::max(stored, *unstored.seconds) : stored;
}

void ForgetUnstoredProbeSecondsLast()
{
    UnstoredTime& unstored = UnstoredProbeTime();
    std::lock_guard guard(unstored.lock);
    unstored.seconds.reset();
}

bool WriteOrigReAskSecondsInterval(int64_t seconds) { return WriteInt(kKeyReAskSecondsInterval, seconds); }
bool WriteOrigReAskSecondsLast(int64_t seconds) { return WriteTimeWithText(kKeyReAskSecondsLast, seconds); }
bool WriteOrigVersionOriginal(int32_t version) { return WriteInt(kKeyVersionOriginal, version); }
bool WriteOrigStamp(int32_t stamp) { return WriteInt(kKeyOrigStamp, stamp); }

std::string ReadOrigTargetDir() { return ReadSettingText(kKeyTargetDir); }
std::string ReadOrigSharedDir() { return ReadSettingText(kKeySharedDir); }
std::string ReadOrigAuxiliaryDir() { return ReadSettingText(kKeyAuxiliaryDir); }
std::string ReadOrigStartUpLink() { return ReadSettingText(kKeyStartUpLink); }
std::string ReadOrigCheckforNewUpdateLink() { return ReadSettingText(kKeyCheckforNewUpdateLink); }

std::string ReadOrigBtnText() { return ReadSettingText(kKeyBtnText); }
std::string ReadOrigError() { return ReadSettingText(kKeyError); }
std::string ReadOrigConfirm() { return ReadSettingText(kKeyConfirm); }
std::string ReadOrigAttention() { return ReadSettingText(kKeyAttention); }
int32_t ReadOrigCharSet() { return ReadSettingInt32(kKeyCharSet); }
std::string ReadOrigFontName() { return ReadSettingText(kKeyFontName); }
int32_t ReadOrigFontSize() { return ReadSettingInt32(kKeyFontSize); }

std::string ReadOrigAutoUpdateString(const std::string& key, const std::string& def)
{
    // The [AutoUpdate] section is not in the key table: the caller names the key and its default.
    return HasFile(TSettingsFile::Original) ? Utils::ReadIniString(GetOriginalIniName(), "AutoUpdate", key, def) : def;
}

std::string ReadInfoDownloadURL_UPDATE() { return ReadSettingText(kKeyDownloadURL_UPDATE); }
std::string ReadInfoNameOfUpdateFile() { return ReadSettingText(kKeyNameOfUpdateFile); }
int32_t ReadInfoSizeOfUpdateFile() { return ReadSettingInt32(kKeySizeOfUpdateFile); }
bool ReadInfoRequestConfirmationBeforeDownload() { return ReadSettingFlag(kKeyConfirmDownload); }
bool ReadInfoRequestConfirmationBeforeDownloadForce() { return ReadSettingFlag(kKeyConfirmDownloadForce); }
bool ReadInfoRequestConfirmationBeforeInstall() { return ReadSettingFlag(kKeyConfirmInstall); }
bool ReadInfoRequestConfirmationBeforeInstallForce() { return ReadSettingFlag(kKeyConfirmInstallForce); }
bool ReadInfoBackgroundUpdate() { return ReadSettingFlag(kKeyBackgroundUpdate); }
std::string ReadInfoShutDownMethod() { return ReadSettingText(kKeyShutDownMethod); }
bool ReadInfoRestartProcess() { return ReadSettingFlag(kKeyRestartProcess); }
bool ReadInfoInformFinish() { return ReadSettingFlag(kKeyInformFinish); }
std::string ReadInfoRunningProcess() { return ReadSettingText(kKeyRunningProcess); }
std::string ReadInfoProgramName() { return ReadSettingText(kKeyInfoProgramName); }
int32_t ReadInfoVersionNew() { return ReadSettingInt32(kKeyVersionNew); }
int32_t ReadInfoStamp() { return ReadSettingInt32(kKeyInfoStamp); }
std::string ReadInfoValidVersions() { return ReadSettingText(kKeyValidVersions); }
bool ReadInfoRemoveStartUpShortcut() { return ReadSettingFlag(kKeyRemoveStartUp); }
bool ReadInfoRemoveCheckForNewUpdateShortcut() { return ReadSettingFlag(kKeyRemoveCheckForNew); }

// Compares the parsed 64-bit value with 1, unlike the flags, which compare text.
bool ReadInfoAutoInform() { return ReadSettingInt64(kKeyAutoInform) == 1; }
std::string ReadInfoDownloadURL_INFORM() { return ReadSettingText(kKeyDownloadURL_INFORM); }
std::string ReadInfoNameOfInformFile() { return ReadSettingText(kKeyNameOfInformFile); }
int32_t ReadInfoSizeOfInformFile() { return ReadSettingInt32(kKeySizeOfInformFile); }
int32_t ReadInfoAutoInformW() { return ReadSettingInt32(kKeyAutoInformW); }
int32_t ReadInfoAutoInformH() { return ReadSettingInt32(kKeyAutoInformH); }

}  // namespace StubUtil
