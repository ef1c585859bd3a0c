/*
 * Decides, for the update agent, whether a probe of the update location is due and whether freshly
 * fetched update information leads to an update. GetShotTimeStatus combines the probe switch, the
 * one-shot ProbeNow request and the stored time of the last probe with the interval from the
 * settings. CheckTestMode refreshes the namespace-wide test-mode values that shorten that interval
 * and replace every location with a folder. GetOkToPerformAU walks a fixed chain of states. Each
 * step moves on only from the state the step before reached, so the state it stops at is the first
 * check that did not pass.
 */
#include "StubAU.h"

#include "CommUtils.h"
#include "InetHTTP.h"
#include "StubGlob.h"
#include "StubOptions.h"
#include "StubUtilSettings.h"
#include "platform/DateTime.h"
#include "stub/utils/Common.h"
#include "stub/utils/KDebug.h"
#include "stub/utils/UtilsPaths.h"
#include "stub/utils/UtilsPump.h"
#include "stub/utils/UtilsRegIni.h"
#include "stub/utils/UtilsText.h"

#include <array>
#include <sys/stat.h>
#include <unistd.h>

namespace StubAU {

// Process-wide agent state shared with the tick and download code. Here CheckTestMode writes
// TestMode, TestModeURL and LastTestModeCheck, and GetShotTimeStatus clears ProbeNow and sets
// ShotTimeStatus.
bool TestMode = false;
std::string TestModeURL;
uint32_t LastTestModeCheck = 0;
bool ProbeNow = false;
int ProbeNowMode = 0;
int ShotTimeStatus = 0;

namespace {

void DebugLinePid(const std::string& text) { KDebug::DebugWriteLn(std::to_string(getpid()) + text); }

// last + interval, or nothing when the sum does not fit 64 bits (then it never falls due).
bool CheckedSum(int64_t last, int64_t interval, int64_t& sum) { return !__builtin_add_overflow(last, interval, &sum); }

// The size of a regular file, low 32 bits as a signed number; -1 when there is none.
int64_t LocalFileSize(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    // Going through uint32_t keeps only the low 32 bits and int32_t reads them as signed, so a
    // file of 0xC0000000 bytes comes back as -1073741824.
    return int32_t(uint32_t(uint64_t(st.st_size)));
}

// Indexed by TAUState, so entry 6 is the auOK text; GetOkStateText gives an empty text for any
// state outside 0..6.
const std::array<const char*, 7> kStateTexts = {
    "Error downloading .INFO file",
    "Error reading .ORIGINAL file",
    "Too early for retesting",
    "New version is not higher then old version",
    "\"Valid for version\" mismatch",
    "Download file size error",
    "OK",
};

}  // namespace

std::string GetOkStateText(int state)
{
    return state >= 0 && size_t(state) < kStateTexts.size() ? kStateTexts[size_t(state)] : "";
}

uint32_t GetTickCount() { return uint32_t(uint64_t(Utils::GetPerfTimeMS())); }

bool IsLocalLocation(const std::string& location)
{
    if (location.find("://") != std::string::npos)
        return false;
    return (!location.empty() && location[0] == '/') || location.rfind("\\\\", 0) == 0
        || (location.size() >= 2 && location[1] == ':');
}

std::string SafeFileNamePart(const std::string& name)
{
    const size_t cut = name.find_last_of("/\\:");
    const std::string part = cut == std::string::npos ? name : name.substr(cut + 1);
    // Cutting at the last separator keeps a name from pointing outside the folder it is joined to;
    // "." and ".." are refused because they name a folder rather than a file.
    return part == "." || part == ".." ? std::string() : part;
}

std::string RedactLocation(const std::string& location) { return CommUtils::RedactLocation(location); }

bool CheckTestMode(bool force)
{
    const uint32_t now = GetTickCount();
    // The sum is truncated to 32 bits like the tick count, so with LastTestModeCheck at 0 the
    // registry is read again once the tick passes 30000.
    if (force || now > uint32_t(LastTestModeCheck + kTestModeRecheckMs)) {
        const bool view = Utils::UseRegistry64();
        const bool on = Utils::ReadRegString(kTestModeKey, "TestMode", "0", view) == "1";
        const std::string date = Utils::ReadRegString(kTestModeKey, "TestModeDate", "", view);
        // Both the switch and today's date in the stored form are needed, so a switch left on
        // stops counting on the next day.
        TestMode = on && date == Utils::FormatDateDMY(platform::Now());
        TestModeURL = Utils::ReadRegString(kTestModeKey, "TestModeURL", "", view);
    }
    LastTestModeCheck = now;
    return TestMode;
}

int GetShotTimeStatus()
{
    int status = 0;
    if (StubUtil::GetProbeEnabled() || ProbeNow) {
        const int64_t fileInterval = StubUtil::ReadOrigProbeSecondsInterval();
        // Test mode replaces the interval used for the due time, but the 0 and negative rules
        // below still look at the file's own value.
        const int64_t interval = TestMode ? kTestModeProbeSeconds : fileInterval;
        int64_t due = 0;
        // Example: last probe at 1000 s and interval 3600 give a due time of 4600; from 4600 on
        // the probe is due, because this test uses >= where IsReAskDue uses a strict >.
        if (CheckedSum(StubUtil::ProbeSecondsLastInEffect(), interval, due) && GetTimeSeconds() >= due)
            status = 1;
        // With interval 0 the due time equals the last probe time, so status 1 comes at once; it
        // becomes 2 so that the caller stops periodic probing after this probe.
        if (fileInterval == 0 && status == 1)
            status = 2;
        // -1 means never. Other negative values have no meaning of their own; read as a
        // time they would make every tick a probe, so they mean never as well.
        if (fileInterval < 0)
            status = 0;
        // A pending request overrides every rule above, a negative interval included.
        if (ProbeNow)
            status = 1;
    }
    // Cleared even when probing is off, so a request never carries over past this decision.
    ProbeNow = false;
    ShotTimeStatus = status;
    return status;
}

bool IsReAskDue()
{
    const int64_t interval = StubUtil::ReadOrigReAskSecondsInterval();
    int64_t due = 0;
    // An interval of 0 or below means re-asking never falls due.
    return interval > 0 && CheckedSum(StubUtil::ReadOrigReAskSecondsLast(), interval, due) && GetTimeSeconds() > due;
}

bool IsValidVersion()
{
    const std::string list = StubUtil::ReadInfoValidVersions();
    if (list.empty())
        return true;
    const std::string version = std::to_string(StubUtil::ReadOrigVersionOriginal());
    // Wrapping both sides in commas matches whole entries only: version 12 matches "10,12" but not
    // "112,120".
    return ("," + list + ",").find("," + version + ",") != std::string::npos;
}

bool CheckDownloadSize(const std::string& location, const std::string& updateName, const std::string& informName)
{
    // For an auto-inform offer, the inform file and its announced size are checked in place of the
    // update package.
    int64_t expected = StubUtil::ReadInfoSizeOfUpdateFile();
    std::string name = updateName;
    if (StubUtil::ReadInfoAutoInform()) {
        name = informName;
        expected = StubUtil::ReadInfoSizeOfInformFile();
    }
    name = SafeFileNamePart(name);
    // In test mode the test folder is used; if that is not a folder, actual stays -1, because HTTP
    // is skipped in test mode.
    const std::string where = TestMode ? TestModeURL : location;

    int64_t actual = -1;
    std::string path;
    if (!name.empty()) {
        if (IsLocalLocation(where)) {
            path = Utils::FixTrailingBackslash(where, true) + name;
            actual = LocalFileSize(path);
        } else if (!TestMode && InetHTTP::IsInternetConnected()) {
            path = where + "/" + name;
            actual = InetHTTP::HTTP_GetFileSize(path);
        }
    }
    // Example: expected 5000 passes for any actual size from 4901 to 5099; 4900 and 5100 fail.
    const int64_t difference = actual - expected;
    const bool ok = difference > -kSizeTolerance && difference < kSizeTolerance;
    if (!ok) {
        WriteDebugLog("  InfoSize=" + std::to_string(expected));
        WriteDebugLog("  HttpSize=" + std::to_string(actual));
        WriteDebugLog("  URL=" + RedactLocation(path));
    }
    return ok;
}

bool GetOkToPerformAU(bool infoObtained, int& state, std::string& stateText)
{
    state = auNoInfo;
    if (infoObtained)
        state = auNoOriginal;
    if (state == auNoOriginal && StubUtil::ReadOrigVersionOriginal() > 0)
        state = auTooEarly;
    // The chain moves past auTooEarly only when the stamp in the update information differs from
    // the stored one, when re-asking is due, or during the tick of a user-asked probe.
    if (state == auTooEarly
        && (StubUtil::ReadInfoStamp() != StubUtil::ReadOrigStamp() || IsReAskDue() || ProbeNowMode == 1))
        state = auNotHigher;
    // Strictly higher: an offer equal to the installed version stops at auNotHigher.
    if (state == auNotHigher && StubUtil::ReadInfoVersionNew() > StubUtil::ReadOrigVersionOriginal())
        state = auWrongVersion;
    if (state == auWrongVersion && IsValidVersion())
        state = auSizeMismatch;
    if (state == auSizeMismatch
        && CheckDownloadSize(StubUtil::ReadInfoDownloadURL_UPDATE(), StubUtil::ReadInfoNameOfUpdateFile(),
                             StubUtil::ReadInfoNameOfInformFile()))
        state = auOK;
    stateText = GetOkStateText(state);
    DebugLinePid(" GetOkToPerformAU=" + std::to_string(state));
    WriteDebugLog("GetOkToPerformAU = " + std::to_string(state) + " - " + stateText);
    return state == auOK;
}

}  // namespace StubAU
