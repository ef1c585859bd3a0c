// fakeengine: stands in for an installer engine in the stub's tests and benchmarks.
//
// It appends a report to the file named by $FAKE_ENGINE_REPORT: one "arg=" line per
// argument, "cwd=", "pid=", "tag=" (from "/TH_ID="), "atom=1" or "atom=0" (whether the
// stub's handshake atom existed at start), "time_ns=" (steady clock) and a final "end".
// Then it does what its arguments (from the package's run record or the stub's own
// command line) ask:
//   --wait-for=PATH   wait until PATH exists (at most 60 s) before going on
//   --ignore-int      ignore SIGINT (a request to stop)
//   --delete-atom     delete the handshake atom (a successful installation)
//   --abort           end by SIGABRT
//   --exit=N          exit code N (default 0)
#include "platform/GlobalAtoms.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    std::string tag;
    int exitCode = 0;
    bool deleteAtom = false, abortRun = false;
    std::string waitFor;
    const char* reportPath = std::getenv("FAKE_ENGINE_REPORT");
    std::ofstream report;
    if (reportPath)
        report.open(reportPath, std::ios::app);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        report << "arg=" << a << "\n";
        if (a.rfind("/TH_ID=", 0) == 0)
            tag = a.substr(7);
        else if (a.rfind("--exit=", 0) == 0)
            exitCode = std::atoi(a.c_str() + 7);
        else if (a == "--delete-atom")
            deleteAtom = true;
        else if (a == "--ignore-int")
            std::signal(SIGINT, SIG_IGN);
        else if (a == "--abort")
            abortRun = true;
        else if (a.rfind("--wait-for=", 0) == 0)
            waitFor = a.substr(11);
    }
    char cwd[4096] = {};
    const std::string atomName = "AutoUpdateAtomTokenByPakvin" + tag;
    const platform::atoms::Atom atom = platform::atoms::GlobalFindAtom(atomName);
    report << "cwd=" << (::getcwd(cwd, sizeof cwd) ? cwd : "") << "\n"
           << "pid=" << ::getpid() << "\n"
           << "tag=" << tag << "\n"
           << "atom=" << (atom != 0 ? 1 : 0) << "\n"
           << "time_ns=" << std::chrono::steady_clock::now().time_since_epoch().count() << "\n";
    report.flush();
    if (!waitFor.empty()) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (::access(waitFor.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (deleteAtom && atom != 0)
        platform::atoms::GlobalDeleteAtom(atom);
    report << "end\n";
    report.close();
    if (abortRun) {
        std::signal(SIGABRT, SIG_DFL);
        std::abort();
    }
    return exitCode;
}
