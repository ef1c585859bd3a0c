#pragma once
// A whole agent for the tick and installation tests: the agent folder with a fake local
// clock, a fake millisecond clock that the message pump moves on, a local HTTP server as the
// update location, the agent's own package (update list with token and pinned key), a
// message-box recorder with scripted answers, a recorder for the main window, the engine
// and program starts, and the debug log.
#include "AgentFolder.h"
#include "HttpTestServer.h"
#include "TestSupport.h"
#include "platform/NetworkState.h"
#include "stub/InetHTTP.h"
#include "stub/StubAU.h"
#include "stub/StubGlob.h"
#include "stub/StubOptions.h"
#include "stub/utils/UtilsPump.h"
#include "tools/mkpackage/PackageSigner.h"
#include "tools/mkpackage/PackageWriter.h"

#include <QCoreApplication>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

namespace stubtest {

class AgentRig : public AgentFolder {
public:
    struct Box {
        std::string caption, text;
    };
    struct EngineRun {
        std::string workDir, package, agentName;
        std::vector<std::string> arguments;
        bool foreground = false;
        bool packageExisted = false;
    };

    AgentRig()
    {
        Utils::SetPerfTimeSource([this] { return int64_t(tick); });
        Utils::SetYieldXHook([this](int ms) {
            QCoreApplication::processEvents();
            tick += uint64_t(ms > 0 ? ms : 1);
        });
        platform::SetNetworkConnectedCheck([this] { return connected; });
        InetHTTP::SetTimeoutOverride(5000);
        DebugLogOn = true;
        StubGlob::SetDebugLogFileName(file("debug.log"));
        Utils::SetMsgBoxExecute([this](QWidget*, const std::string& text, const std::string& caption, int, uint32_t,
                                       const std::string&) {
            boxes.push_back({caption, text});
            if (onBox)
                onBox(boxes.back());
            if (answers.empty())
                return Utils::IDOK;
            const int answer = answers.front();
            answers.pop_front();
            return answer;
        });
        StubAU::SetAgentHost({.window = {},
                              .showWindow = [this](bool visible) { shows.push_back(visible); },
                              .statusLabel = {},
                              .quit = [this] { ++quits; },
                              .destroy = [this] { ++destroys; }});
        StubAU::SetOwnPackageSource([this] { return file("own.pkg"); });
        StubAU::SetExtractAndRunEngine([this](const std::string& workDir, const std::string& package,
                                              const std::string& agentName, const std::vector<std::string>& arguments,
                                              bool foreground) {
            engineRuns.push_back({workDir, package, agentName, arguments, foreground, std::filesystem::exists(package)});
            return engineResult;
        });
        StubAU::SetProgramStarter([this](const std::vector<std::string>& argv) {
            starts.push_back(argv);
            return true;
        });
        ResetGlobals();
        WriteOwnPackage(publicKey);
    }
    ~AgentRig()
    {
        Utils::SetPerfTimeSource({});
        Utils::SetYieldXHook({});
        platform::SetNetworkConnectedCheck({});
        InetHTTP::SetTimeoutOverride(0);
        DebugLogOn = false;
        StubGlob::SetDebugLogFileName("");
        Utils::SetMsgBoxExecute({});
        StubAU::SetAgentHost({});
        StubAU::SetOwnPackageSource({});
        StubAU::SetExtractAndRunEngine({});
        StubAU::SetProgramStarter({});
        ResetGlobals();
    }

    static void ResetGlobals()
    {
        StubAU::TestMode = false;
        StubAU::TestModeURL.clear();
        StubAU::LastTestModeCheck = 0;
        StubAU::ProbeNow = false;
        StubAU::ProbeNowMode = 0;
        StubAU::ShotTimeStatus = 0;
        ShutDownTicks = -1;
        AutoUpdateTimerCount = -3;
        JustDownloadInfoFile = false;
        InetHTTP::SetDownloadAbort(false);
    }

    std::string Location() const { return server.Url("/u"); }

    // The agent's own package; an empty key leaves the update list without one.
    void WriteOwnPackage(const std::string& key, const std::string& token = "TOKEN-1") const
    {
        mkpackage::Package p;
        p.stub = "AGENT-PROGRAM";
        p.auList = mkpackage::AgentList(Location(), "app.upd.info", "agent", token, false, key);
        mkpackage::WritePackage(p, file("own.pkg"));
    }
    // The bytes of an update package carrying the token.
    static std::string UpdatePackage(const std::string& token = "TOKEN-1")
    {
        mkpackage::Package p;
        p.stub = "NEW-AGENT-PROGRAM";
        p.auList = mkpackage::AgentList("http://elsewhere/u", "app.upd.info", "agent", token, false);
        mkpackage::File f;
        f.name = "readme.txt";
        f.data = "version 2";
        p.items.push_back(mkpackage::FileItem(f));
        return mkpackage::BuildVolumes(p).front();
    }

    // Serves an update information text offering the package (signed with `signingKey`
    // unless it is empty) and the package itself.
    void OfferUpdate(const std::string& package, const std::string& signingKey, const std::string& extra = "",
                     const std::string& name = "pkg")
    {
        std::string info = "[NewSetup]\r\nDownloadURL_UPDATE=" + Location() + "\r\nNameOfUpdateFile=" + name
                         + "\r\nSizeOfUpdateFile=" + std::to_string(package.size())
                         + "\r\nVersionNew=2\r\nStamp=7\r\n" + extra;
        if (!signingKey.empty())
            info += "SignatureOfUpdateFile=" + mkpackage::SignBase64(signingKey, package) + "\r\n";
        server.Serve("/u/app.upd.info", {.body = info});
        server.Serve("/u/" + SafeName(name), {.body = package});
    }
    static std::string SafeName(const std::string& name) { return StubAU::SafeFileNamePart(name); }

    // Installed version 1, probing every `interval` seconds (0 = once per run).
    void Installed(int64_t interval = 0, const std::string& extra = "") const
    {
        writeOriginal("[OriginalSetup]\r\nVersionOriginal=1\r\nProbeSecondsInterval=" + std::to_string(interval) + "\r\n"
                      + extra);
    }
    // How often the agent started to fetch a file of the update location.
    int Fetches(const std::string& name) const
    {
        const std::string log = Log(), line = "Download START: " + Location() + "/" + name;
        int n = 0;
        for (size_t pos = log.find(line); pos != std::string::npos; pos = log.find(line, pos + 1))
            ++n;
        return n;
    }

    std::string Log() const { return std::filesystem::exists(file("debug.log")) ? testsupport::ReadFile(file("debug.log")) : ""; }
    bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }

    uint64_t tick = 1000000;
    bool connected = true;
    bool engineResult = true;
    testsupport::HttpTestServer server;
    std::string signingKey = mkpackage::NewSigningKeyPem();
    std::string publicKey = mkpackage::PublicKeyBase64(signingKey);
    std::vector<Box> boxes;
    std::deque<int> answers;
    std::function<void(const Box&)> onBox;
    std::vector<bool> shows;
    int quits = 0;
    int destroys = 0;
    std::vector<EngineRun> engineRuns;
    std::vector<std::vector<std::string>> starts;
};

}  // namespace stubtest
