#pragma once
// The update agent's two settings files, both profile (INI) files in the folder of the
// agent's own executable:
// - the local settings file "<stem>.original": the installed program's version, when it was
//   last probed and asked, its folders and shortcuts, and the texts and font of the agent's
//   boxes;
// - the update information file (the file name of the package's update list item 1): what
//   the update location offers, overwritten by every download of it.
// Nothing is cached: every accessor builds the file name and reads the file again, because
// the agent, its second process and the engine rewrite these files between reads.
//
// Reading rules (those of Utils::ReadIniString / ReadIniInt64): names compare without case, a
// missing file, key or empty value gives the default, a value that is not a decimal 64-bit
// integer gives the default of an integer key. "Integer" keys give the low 32 bits of the
// 64-bit value as a signed number. A flag is true only when its text is exactly "1".
#include "stub/PackX.h"

#include <cstdint>
#include <functional>
#include <string>

namespace StubUtil {

// ---- what the accessors take from the rest of the stub ----

// The two file names the stub's own package gives (update list item 1): the update
// information file's name and "<its name up to the first dot>.original".
struct TUpdateFileNames {
    std::string InfoFileName;
    std::string OriginalFileName;
};
// Where the names come from (the stub's own package; tests give their own). Without a
// source both names are empty and every read gives its default.
void SetUpdateFileNamesSource(std::function<TUpdateFileNames()> source);
// The two names of a package's update list.
inline TUpdateFileNames UpdateFileNamesOf(const TGFileInfo& package)
{
    return {package.InfoFileName(), package.OriginalFileName()};
}
// The folder both files live in, with a trailing "/"; without a source the folder of the
// running executable.
void SetAgentFolderSource(std::function<std::string()> source);
std::string GetAgentFolder();

// ---- file names ----
std::string GetOriginalIniName();
std::string GetInfoIniName();

// The folder the agent downloads update packages and inform texts into: a folder of its own
// inside the agent's folder (with a trailing "/"). The update information names these files
// and is not signed, so the name it gives can reach nothing but an earlier download; the
// installation beside the agent stays as it is until a package has passed its checks and
// its engine runs.
constexpr const char* kDownloadFolderName = "AUDownloads";
std::string GetDownloadFolder();
// Creates the download folder (mode 0700) when missing; false when it cannot be made or is
// not a plain folder of this user (a link, another owner).
bool EnsureDownloadFolder();

// ---- the key table ----
enum class TSettingsFile { Original, Info };
enum class TSettingKind { Text, Int64, Int32, Flag };
struct TSettingKey {
    TSettingsFile file;
    const char* section;
    const char* key;
    TSettingKind kind;
    const char* def;      // default text (a number for integer keys, "0" for flags)
    int transientItem;    // agent option item (StubUtil::GetTransientOption) that overrides a flag, -1 for none
};

std::string ReadSettingText(const TSettingKey& setting);
int64_t ReadSettingInt64(const TSettingKey& setting);
int32_t ReadSettingInt32(const TSettingKey& setting);
// With an option item other than 255 the file is not read: the result is item == 1.
bool ReadSettingFlag(const TSettingKey& setting);

// ---- local settings file: [OriginalSetup] ----
int64_t ReadOrigProbeSecondsInterval();
int64_t ReadOrigProbeSecondsLast();
int64_t ReadOrigReAskSecondsInterval();
int64_t ReadOrigReAskSecondsLast();
int32_t ReadOrigVersionOriginal();
int32_t ReadOrigStamp();
std::string ReadOrigProgramName();
// The writers return false when the file could not be written.
bool WriteOrigProbeSecondsInterval(int64_t seconds);
// Also writes "__ProbeSecondsLast" = the time as "DD-MON-YYYY HH:NN:SS". A time that cannot
// be stored (a read-only folder, a full disc) is kept in memory for the rest of the run, and
// the first such failure goes to the debug log; a write that lands drops the kept time.
bool WriteOrigProbeSecondsLast(int64_t seconds);
// The time of the last probe as the probe decision sees it: the stored time, or the later of
// it and the time kept in memory. An agent that cannot store its probe time thus still
// probes once per interval instead of on every tick.
int64_t ProbeSecondsLastInEffect();
// Drops the kept time (tests).
void ForgetUnstoredProbeSecondsLast();
bool WriteOrigReAskSecondsInterval(int64_t seconds);
// Also writes "__ReAskSecondsLast" as above.
bool WriteOrigReAskSecondsLast(int64_t seconds);
bool WriteOrigVersionOriginal(int32_t version);
bool WriteOrigStamp(int32_t stamp);

// ---- [Directories], [UnInstall] ----
std::string ReadOrigTargetDir();
std::string ReadOrigSharedDir();
std::string ReadOrigAuxiliaryDir();
std::string ReadOrigStartUpLink();
std::string ReadOrigCheckforNewUpdateLink();

// ---- [MsgBox] ----
std::string ReadOrigBtnText();
std::string ReadOrigError();
std::string ReadOrigConfirm();
std::string ReadOrigAttention();
int32_t ReadOrigCharSet();
std::string ReadOrigFontName();
int32_t ReadOrigFontSize();

// ---- [AutoUpdate]: the agent's texts ----
std::string ReadOrigAutoUpdateString(const std::string& key, const std::string& def);

// ---- update information file: [NewSetup] ----
std::string ReadInfoDownloadURL_UPDATE();
std::string ReadInfoNameOfUpdateFile();
int32_t ReadInfoSizeOfUpdateFile();
bool ReadInfoRequestConfirmationBeforeDownload();
bool ReadInfoRequestConfirmationBeforeDownloadForce();
bool ReadInfoRequestConfirmationBeforeInstall();
bool ReadInfoRequestConfirmationBeforeInstallForce();
bool ReadInfoBackgroundUpdate();
std::string ReadInfoShutDownMethod();
bool ReadInfoRestartProcess();
bool ReadInfoInformFinish();
// The raw text; its macros are expanded by the caller after the install folders are known.
std::string ReadInfoRunningProcess();
std::string ReadInfoProgramName();
int32_t ReadInfoVersionNew();
int32_t ReadInfoStamp();
std::string ReadInfoValidVersions();
bool ReadInfoRemoveStartUpShortcut();
bool ReadInfoRemoveCheckForNewUpdateShortcut();

// ---- [General], [AutoInform] ----
// True when the 64-bit value is exactly 1: the offer is an inform text.
bool ReadInfoAutoInform();
std::string ReadInfoDownloadURL_INFORM();
std::string ReadInfoNameOfInformFile();
int32_t ReadInfoSizeOfInformFile();
int32_t ReadInfoAutoInformW();
int32_t ReadInfoAutoInformH();

}  // namespace StubUtil
