// Test entry: every test process runs with private folders for everything the programs
// keep per user, Qt offscreen, and a capturing error reporter. Every test starts from the
// same state, whether the program runs one test or all of them in one process: an empty
// registry, the private folders' variables, no reported errors, and the real clock, network
// check and debug output.
#include "TestSupport.h"

#include "platform/DateTime.h"
#include "platform/Debug.h"
#include "platform/ErrorReport.h"
#include "platform/Folders.h"
#include "platform/NetworkState.h"
#include "platform/RegistryStore.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <ftw.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {
std::string g_root;
std::vector<std::pair<const char*, std::string>> g_folderVars;  // variable, private folder

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

void RemoveTree(const std::string& path) { nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

void CaptureErrors()
{
    platform::SetErrorReporter([](const std::string& text) {
        std::fprintf(stderr, "[reported] %s\n", text.c_str());
        testsupport::ReportedErrors().push_back(text);
    });
}

// Removes everything in the folder but the entry named keep; false when there is no folder.
bool EmptyFolder(const std::string& folder, const std::string& keep = {})
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name != keep)
            RemoveTree(folder + "/" + name);
    }
    ::closedir(dir);
    return true;
}

// Empties the private registry: every file of its folder goes (hives, damaged copies, what a
// test put in their way) but the lock file, which the stores of this process hold open. A
// write through the store then bumps the lock file's change counter, so every store of the
// folder rereads the now missing hives as empty. A folder not made yet is left so.
void EmptyRegistry()
{
    if (!EmptyFolder(platform::RegistryDir(), "registry.lock"))
        return;
    namespace reg = platform::registry;
    for (const reg::HKEY root : {reg::HKEY_CURRENT_USER, reg::HKEY_LOCAL_MACHINE}) {
        try {
            reg::DefaultStore().DeleteValue(root, "", "");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "test main: the registry could not be emptied: %s\n", e.what());
        }
    }
}

// Puts back what one test may have changed for the next one.
class FreshStateListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override
    {
        // Home and ports start empty; the runtime and temporary folders are kept, as the
        // process's windows, atoms and private temporary folder live there.
        EmptyFolder(g_root + "/home");
        EmptyFolder(g_root + "/ports");
        for (const auto& [var, path] : g_folderVars) {
            platform::MakePath(path, 0700);
            setenv(var, path.c_str(), 1);
        }
        EmptyRegistry();
        platform::SetNowSource({});
        platform::SetNetworkConnectedCheck({});
        platform::SetDebugHook({});
        CaptureErrors();
        testsupport::ReportedErrors().clear();
    }
};

void MakePrivateFolders()
{
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/dovtest-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    g_root = tmpl;
    const struct { const char* var; const char* sub; } folders[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_RUNTIME_DIR", "run"},
        {"TMPDIR", "tmp"},
        {platform::kRegistryDirVar, "registry"},
        {platform::kPortsDirVar, "ports"},
        {platform::kRuntimeDirVar, "run/dovrane"},
    };
    for (const auto& f : folders) {
        const std::string path = g_root + "/" + f.sub;
        platform::MakePath(path, 0700);
        setenv(f.var, path.c_str(), 1);
        g_folderVars.emplace_back(f.var, path);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
}
}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    MakePrivateFolders();
    QApplication app(argc, argv);
    CaptureErrors();
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshStateListener);
    const int rc = RUN_ALL_TESTS();
    if (!std::getenv("DOV_KEEP_TEST_FOLDERS"))
        RemoveTree(g_root);
    return rc;
}
