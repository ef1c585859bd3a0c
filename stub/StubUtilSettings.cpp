#include "StubUtilSettings.h"

#include "stub/utils/UtilsPaths.h"
#include "stub/utils/UtilsRegIni.h"
#include "stub/utils/UtilsText.h"

#include <mutex>

namespace StubUtil {

namespace {

struct Sources {
    std::mutex lock;
    std::function<TUpdateFileNames()> names;
    std::function<std::string()> folder;
    std::function<int(int)> transient;
};

Sources& TheSources()
{
    static Sources sources;
    return sources;
}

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
    return source ? source() : TUpdateFileNames{};
}

int TransientItem(int item)
{
    const auto source = Current(&Sources::transient);
    return source ? source(item) : 255;
}

std::string FileOf(TSettingsFile file)
{
    return file == TSettingsFile::Original ? GetOriginalIniName() : GetInfoIniName();
}

constexpr auto O = TSettingsFile::Original;
constexpr auto I = TSettingsFile::Info;
constexpr auto Text = TSettingKind::Text;
constexpr auto I64 = TSettingKind::Int64;
constexpr auto I32 = TSettingKind::Int32;
constexpr auto Flag = TSettingKind::Flag;

// Every key of both files with its section, kind, default and overriding option item.
constexpr TSettingKey kProbeSecondsInterval{O, "OriginalSetup", "ProbeSecondsInterval", I64, "0", -1};
constexpr TSettingKey kProbeSecondsLast{O, "OriginalSetup", "ProbeSecondsLast", I64, "0", -1};
constexpr TSettingKey kReAskSecondsInterval{O, "OriginalSetup", "ReAskSecondsInterval", I64, "0", -1};
constexpr TSettingKey kReAskSecondsLast{O, "OriginalSetup", "ReAskSecondsLast", I64, "0", -1};
constexpr TSettingKey kVersionOriginal{O, "OriginalSetup", "VersionOriginal", I32, "0", -1};
constexpr TSettingKey kOrigStamp{O, "OriginalSetup", "Stamp", I32, "0", -1};
constexpr TSettingKey kOrigProgramName{O, "OriginalSetup", "ProgramName", Text, "", -1};
constexpr TSettingKey kTargetDir{O, "Directories", "TargetDir", Text, "", -1};
constexpr TSettingKey kSharedDir{O, "Directories", "SharedDir", Text, "", -1};
constexpr TSettingKey kAuxiliaryDir{O, "Directories", "AuxiliaryDir", Text, "", -1};
constexpr TSettingKey kStartUpLink{O, "UnInstall", "StartUpLink", Text, "", -1};
constexpr TSettingKey kCheckforNewUpdateLink{O, "UnInstall", "CheckforNewUpdateLink", Text, "", -1};
constexpr TSettingKey kBtnText{O, "MsgBox", "BtnText", Text, "|&OK|&Cancel|&Yes|&No|&Abort|&Retry|&Ignore|", -1};
constexpr TSettingKey kError{O, "MsgBox", "Error", Text, "Error", -1};
constexpr TSettingKey kConfirm{O, "MsgBox", "Confirm", Text, "Confirm", -1};
constexpr TSettingKey kAttention{O, "MsgBox", "Attention", Text, "Attention", -1};
constexpr TSettingKey kCharSet{O, "MsgBox", "CharSet", I32, "0", -1};
constexpr TSettingKey kFontName{O, "MsgBox", "FontName", Text, "Tahoma", -1};
constexpr TSettingKey kFontSize{O, "MsgBox", "FontSize", I32, "8", -1};

constexpr TSettingKey kDownloadURL_UPDATE{I, "NewSetup", "DownloadURL_UPDATE", Text, "", -1};
constexpr TSettingKey kNameOfUpdateFile{I, "NewSetup", "NameOfUpdateFile", Text, "", -1};
constexpr TSettingKey kSizeOfUpdateFile{I, "NewSetup", "SizeOfUpdateFile", I32, "0", -1};
constexpr TSettingKey kConfirmDownload{I, "NewSetup", "RequestConfirmationBeforeDownload", Flag, "0", 1};
constexpr TSettingKey kConfirmDownloadForce{I, "NewSetup", "RequestConfirmationBeforeDownloadForce", Flag, "0", 6};
constexpr TSettingKey kConfirmInstall{I, "NewSetup", "RequestConfirmationBeforeInstall", Flag, "0", 2};
constexpr TSettingKey kConfirmInstallForce{I, "NewSetup", "RequestConfirmationBeforeInstallForce", Flag, "0", 7};
constexpr TSettingKey kBackgroundUpdate{I, "NewSetup", "BackgroundUpdate", Flag, "0", 3};
constexpr TSettingKey kShutDownMethod{I, "NewSetup", "ShutDownMethod", Text, "", -1};
constexpr TSettingKey kRestartProcess{I, "NewSetup", "RestartProcess", Flag, "0", 5};
constexpr TSettingKey kInformFinish{I, "NewSetup", "InformFinish", Flag, "0", 4};
constexpr TSettingKey kRunningProcess{I, "NewSetup", "RunningProcess", Text, "", -1};
constexpr TSettingKey kInfoProgramName{I, "NewSetup", "ProgramName", Text, "", -1};
constexpr TSettingKey kVersionNew{I, "NewSetup", "VersionNew", I32, "0", -1};
constexpr TSettingKey kInfoStamp{I, "NewSetup", "Stamp", I32, "0", -1};
constexpr TSettingKey kValidVersions{I, "NewSetup", "ValidVersions", Text, "", -1};
constexpr TSettingKey kRemoveStartUp{I, "NewSetup", "RemoveStartUpShortcut", Flag, "0", -1};
constexpr TSettingKey kRemoveCheckForNew{I, "NewSetup", "RemoveCheckForNewUpdateShortcut", Flag, "0", -1};
constexpr TSettingKey kAutoInform{I, "General", "AutoInform", I64, "0", -1};
constexpr TSettingKey kDownloadURL_INFORM{I, "AutoInform", "DownloadURL_INFORM", Text, "", -1};
constexpr TSettingKey kNameOfInformFile{I, "AutoInform", "NameOfInformFile", Text, "", -1};
constexpr TSettingKey kSizeOfInformFile{I, "AutoInform", "SizeOfInformFile", I32, "0", -1};
constexpr TSettingKey kAutoInformW{I, "AutoInform", "AutoInformW", I32, "360", -1};
constexpr TSettingKey kAutoInformH{I, "AutoInform", "AutoInformH", I32, "360", -1};

// The time as readable text beside a stored time: "05-MAR-2024 13:45:10".
bool WriteTimeWithText(const TSettingKey& setting, int64_t seconds)
{
    const std::string file = FileOf(setting.file);
    const bool ok = Utils::WriteIniInt64(file, setting.section, setting.key, seconds);
    const std::string text = Utils::FormatDateTimeText(" ", double(seconds) / 86400.0);
    return Utils::WriteIniString(file, setting.section, std::string("__") + setting.key, text) && ok;
}

bool WriteInt(const TSettingKey& setting, int64_t value)
{
    return Utils::WriteIniInt64(FileOf(setting.file), setting.section, setting.key, value);
}

}  // namespace

void SetUpdateFileNamesSource(std::function<TUpdateFileNames()> source)
{
    std::lock_guard guard(TheSources().lock);
    TheSources().names = std::move(source);
}

void SetAgentFolderSource(std::function<std::string()> source)
{
    std::lock_guard guard(TheSources().lock);
    TheSources().folder = std::move(source);
}

void SetTransientOptionSource(std::function<int(int item)> source)
{
    std::lock_guard guard(TheSources().lock);
    TheSources().transient = std::move(source);
}

std::string GetAgentFolder()
{
    const auto source = Current(&Sources::folder);
    return Utils::FixTrailingBackslash(source ? source() : Utils::GetExeDir(true), true);
}

std::string GetOriginalIniName() { return GetAgentFolder() + FileNames().OriginalFileName; }
std::string GetInfoIniName() { return GetAgentFolder() + FileNames().InfoFileName; }

std::string ReadSettingText(const TSettingKey& setting)
{
    return Utils::ReadIniString(FileOf(setting.file), setting.section, setting.key, setting.def);
}

int64_t ReadSettingInt64(const TSettingKey& setting)
{
    const int64_t def = Utils::StrToInt64Def(setting.def, 0);
    return Utils::ReadIniInt64(FileOf(setting.file), setting.section, setting.key, def);
}

int32_t ReadSettingInt32(const TSettingKey& setting)
{
    return int32_t(uint32_t(uint64_t(ReadSettingInt64(setting))));
}

bool ReadSettingFlag(const TSettingKey& setting)
{
    if (setting.transientItem >= 0) {
        const int item = TransientItem(setting.transientItem);
        if (item != 255)
            return item == 1;
    }
    return ReadSettingText(setting) == "1";
}

int64_t ReadOrigProbeSecondsInterval() { return ReadSettingInt64(kProbeSecondsInterval); }
int64_t ReadOrigProbeSecondsLast() { return ReadSettingInt64(kProbeSecondsLast); }
int64_t ReadOrigReAskSecondsInterval() { return ReadSettingInt64(kReAskSecondsInterval); }
int64_t ReadOrigReAskSecondsLast() { return ReadSettingInt64(kReAskSecondsLast); }
int32_t ReadOrigVersionOriginal() { return ReadSettingInt32(kVersionOriginal); }
int32_t ReadOrigStamp() { return ReadSettingInt32(kOrigStamp); }
std::string ReadOrigProgramName() { return ReadSettingText(kOrigProgramName); }

bool WriteOrigProbeSecondsInterval(int64_t seconds) { return WriteInt(kProbeSecondsInterval, seconds); }
bool WriteOrigProbeSecondsLast(int64_t seconds) { return WriteTimeWithText(kProbeSecondsLast, seconds); }
bool WriteOrigReAskSecondsInterval(int64_t seconds) { return WriteInt(kReAskSecondsInterval, seconds); }
bool WriteOrigReAskSecondsLast(int64_t seconds) { return WriteTimeWithText(kReAskSecondsLast, seconds); }
bool WriteOrigVersionOriginal(int32_t version) { return WriteInt(kVersionOriginal, version); }
bool WriteOrigStamp(int32_t stamp) { return WriteInt(kOrigStamp, stamp); }

std::string ReadOrigTargetDir() { return ReadSettingText(kTargetDir); }
std::string ReadOrigSharedDir() { return ReadSettingText(kSharedDir); }
std::string ReadOrigAuxiliaryDir() { return ReadSettingText(kAuxiliaryDir); }
std::string ReadOrigStartUpLink() { return ReadSettingText(kStartUpLink); }
std::string ReadOrigCheckforNewUpdateLink() { return ReadSettingText(kCheckforNewUpdateLink); }

std::string ReadOrigBtnText() { return ReadSettingText(kBtnText); }
std::string ReadOrigError() { return ReadSettingText(kError); }
std::string ReadOrigConfirm() { return ReadSettingText(kConfirm); }
std::string ReadOrigAttention() { return ReadSettingText(kAttention); }
int32_t ReadOrigCharSet() { return ReadSettingInt32(kCharSet); }
std::string ReadOrigFontName() { return ReadSettingText(kFontName); }
int32_t ReadOrigFontSize() { return ReadSettingInt32(kFontSize); }

std::string ReadOrigAutoUpdateString(const std::string& key, const std::string& def)
{
    return Utils::ReadIniString(GetOriginalIniName(), "AutoUpdate", key, def);
}

std::string ReadInfoDownloadURL_UPDATE() { return ReadSettingText(kDownloadURL_UPDATE); }
std::string ReadInfoNameOfUpdateFile() { return ReadSettingText(kNameOfUpdateFile); }
int32_t ReadInfoSizeOfUpdateFile() { return ReadSettingInt32(kSizeOfUpdateFile); }
bool ReadInfoRequestConfirmationBeforeDownload() { return ReadSettingFlag(kConfirmDownload); }
bool ReadInfoRequestConfirmationBeforeDownloadForce() { return ReadSettingFlag(kConfirmDownloadForce); }
bool ReadInfoRequestConfirmationBeforeInstall() { return ReadSettingFlag(kConfirmInstall); }
bool ReadInfoRequestConfirmationBeforeInstallForce() { return ReadSettingFlag(kConfirmInstallForce); }
bool ReadInfoBackgroundUpdate() { return ReadSettingFlag(kBackgroundUpdate); }
std::string ReadInfoShutDownMethod() { return ReadSettingText(kShutDownMethod); }
bool ReadInfoRestartProcess() { return ReadSettingFlag(kRestartProcess); }
bool ReadInfoInformFinish() { return ReadSettingFlag(kInformFinish); }
std::string ReadInfoRunningProcess() { return ReadSettingText(kRunningProcess); }
std::string ReadInfoProgramName() { return ReadSettingText(kInfoProgramName); }
int32_t ReadInfoVersionNew() { return ReadSettingInt32(kVersionNew); }
int32_t ReadInfoStamp() { return ReadSettingInt32(kInfoStamp); }
std::string ReadInfoValidVersions() { return ReadSettingText(kValidVersions); }
bool ReadInfoRemoveStartUpShortcut() { return ReadSettingFlag(kRemoveStartUp); }
bool ReadInfoRemoveCheckForNewUpdateShortcut() { return ReadSettingFlag(kRemoveCheckForNew); }

bool ReadInfoAutoInform() { return ReadSettingInt64(kAutoInform) == 1; }
std::string ReadInfoDownloadURL_INFORM() { return ReadSettingText(kDownloadURL_INFORM); }
std::string ReadInfoNameOfInformFile() { return ReadSettingText(kNameOfInformFile); }
int32_t ReadInfoSizeOfInformFile() { return ReadSettingInt32(kSizeOfInformFile); }
int32_t ReadInfoAutoInformW() { return ReadSettingInt32(kAutoInformW); }
int32_t ReadInfoAutoInformH() { return ReadSettingInt32(kAutoInformH); }

}  // namespace StubUtil
