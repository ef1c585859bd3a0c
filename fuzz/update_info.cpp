// Update information and local settings files from outside: any bytes must read without a
// crash, every text key with a default must give a non-empty text, flags must be exactly the
// text "1", and the probe and offer decisions must end in one of their defined states.
#include "platform/NetworkState.h"
#include "stub/StubAU.h"
#include "stub/StubUtilSettings.h"
#include "stub/utils/UtilsRegIni.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// A private folder for this run, removed at exit (kept in a plain array, which outlives every
// exit handler).
char g_folder[] = "/tmp/fuzz_update_info_XXXXXX";

std::string Folder()
{
    static const bool made = [] {
        if (!mkdtemp(g_folder))
            std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(g_folder, ignored);
        });
        return true;
    }();
    (void)made;
    return std::string(g_folder) + "/";
}

void Write(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

// A fixed local clock (5 Mar 2024 00:00) in place of the stub's macro unit, which this target
// does not link: the decisions then depend on the input alone.
int64_t GetTimeSeconds() { return 3918758400; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool once = [] {
        StubUtil::SetAgentFolderSource([] { return Folder(); });
        StubUtil::SetUpdateFileNamesSource([] { return StubUtil::TUpdateFileNames{"app.upd.info", "app.original"}; });
        // Addresses from the input are never asked for: the machine counts as offline.
        platform::SetNetworkConnectedCheck([] { return false; });
        return true;
    }();
    (void)once;

    // The input is the update information file, then after a line "====" the local settings file.
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find("\n====\n");
    Write(Folder() + "app.upd.info", input.substr(0, split));
    Write(Folder() + "app.original", split == std::string::npos ? std::string() : input.substr(split + 6));
    Write(Folder() + "pkg", "0123456789");

    using namespace StubUtil;
    Check(!ReadOrigFontName().empty());
    Check(!ReadOrigBtnText().empty());
    Check(!ReadOrigError().empty());
    Check(!ReadOrigAutoUpdateString("s31", "Downloading INFO File...").empty());
    const std::string info = GetInfoIniName();
    Check(ReadInfoBackgroundUpdate() == (Utils::ReadIniString(info, "NewSetup", "BackgroundUpdate", "0") == "1"));
    Check(ReadInfoInformFinish() == (Utils::ReadIniString(info, "NewSetup", "InformFinish", "0") == "1"));
    Check(ReadInfoVersionNew() == int32_t(uint32_t(uint64_t(Utils::ReadIniInt64(info, "NewSetup", "VersionNew", 0)))));
    Check(ReadInfoAutoInform() == (Utils::ReadIniInt64(info, "General", "AutoInform", 0) == 1));
    if (ReadInfoValidVersions().empty())
        Check(StubAU::IsValidVersion());
    (void)ReadInfoShutDownMethod();
    (void)ReadInfoRunningProcess();
    (void)ReadInfoAutoInformW();
    (void)StubAU::IsReAskDue();
    (void)StubAU::SafeFileNamePart(ReadInfoNameOfUpdateFile());
    (void)StubAU::RedactLocation(ReadInfoDownloadURL_UPDATE());

    StubAU::ProbeNow = size % 2 == 1;
    const int status = StubAU::GetShotTimeStatus();
    Check(status >= 0 && status <= 2 && !StubAU::ProbeNow);

    // Offered files are looked for in the agent's folder only.
    Write(info, input.substr(0, split) + "\n[NewSetup]\nDownloadURL_UPDATE=" + Folder() + "\n");
    int state = -1;
    std::string text;
    const bool ok = StubAU::GetOkToPerformAU(size % 3 != 0, state, text);
    Check(state >= StubAU::auNoInfo && state <= StubAU::auOK);
    Check(ok == (state == StubAU::auOK) && text == StubAU::GetOkStateText(state));
    return 0;
}
