// Test entry: every test process runs with private folders for everything the programs
// keep per user, Qt offscreen, and a capturing error reporter.
#include "TestSupport.h"

#include "platform/ErrorReport.h"
#include "platform/Folders.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <unistd.h>

namespace {
std::string g_root;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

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
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
}
}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    MakePrivateFolders();
    QApplication app(argc, argv);
    platform::SetErrorReporter([](const std::string& text) {
        std::fprintf(stderr, "[reported] %s\n", text.c_str());
        testsupport::ReportedErrors().push_back(text);
    });
    const int rc = RUN_ALL_TESTS();
    if (!std::getenv("DOV_KEEP_TEST_FOLDERS"))
        nftw(g_root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return rc;
}
