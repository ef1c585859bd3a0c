/*
 * Tests how a run-time folder is resolved from a bar-delimited definition of 22 items that
 * switches lookup methods on and gives their arguments. The fixture replaces the registry reader
 * and the message-box output with recorders and creates dir/fixed/app/bin/tool.cfg. It also
 * reports dir/fixed as a mounted ext4 drive. ResolveRunTimeDir tries the methods in a fixed order
 * and returns the first folder found. GetRunTimeDir resolves a numbered slot once, keeps the
 * result and can report a failure.
 */
#include "stub/utils/RunTimeDir.h"

#include "TestSupport.h"
#include "platform/Folders.h"
#include "platform/RegistryStore.h"
#include "stub/utils/Files.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Emits a leading bar, then all 22 items each followed by a bar, so {{0,"1"},{1,"tool"}} becomes
// "|1|tool|" and twenty more bars.
std::string Definition(const std::map<int, std::string>& items)
{
    std::string d = "|";
    for (int i = 0; i < 22; ++i) {
        const auto it = items.find(i);
        d += (it == items.end() ? std::string() : it->second) + "|";
    }
    return d;
}

class RunTimeDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        runtimedir::SetEnvironment({
            [this](const std::string& key, const std::string& value, int view) {
                reads.emplace_back(key, value, view);
                const auto it = registry.find({key, value, view});
                return it == registry.end() ? std::string() : it->second;
            },
            [this](const std::string& text) { boxes.push_back(text); },
        });
        platform::MakePath(dir.file("fixed/app/bin"));
        testsupport::WriteFile(dir.file("fixed/app/bin/tool.cfg"), "x");
        files::SetMountInfoSource([this] {
            return "22 1 0:40 / / rw - proc proc rw\n30 22 8:2 / " + dir.file("fixed") + " rw - ext4 /dev/sdz9 rw\n";
        });
    }
    void TearDown() override
    {
        runtimedir::SetEnvironment({});
        files::SetMountInfoSource({});
        // Clears slots 1–8 so a definition set by one test does not carry into the next.
        for (int slot = 1; slot <= 8; ++slot)
            runtimedir::SetDefinition(slot, "");
    }
    testsupport::TempDir dir;
    std::map<std::tuple<std::string, std::string, int>, std::string> registry;
    std::vector<std::tuple<std::string, std::string, int>> reads;
    std::vector<std::string> boxes;
};

const std::string kAppPaths = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

// Items 0–1 look a program up under the app-paths key and return its folder, and 2–3 read a
// registry key, or with a last part such as Path, the value of that name. Items 4–7 search for a
// file, 8–10 for a folder tail, and 12–13 give a folder outright. Item 20 set to 3 reads view 2,
// where tool64 is, and 1 misses it. Only the exact text 1 switches a method on, and trailing
// slashes are dropped.
TEST_F(RunTimeDir, EachMethodInTurn)
{
    registry[{kAppPaths + "tool", "", 0}] = "/opt/tool/tool";
    registry[{kAppPaths + "tool64", "", 2}] = "/opt/tool64/bin/tool64";
    registry[{"HKEY_CURRENT_USER\\Software\\Vendor", "", 0}] = dir.file("fixed/app/");
    registry[{"HKEY_CURRENT_USER\\Software\\Vendor", "Path", 0}] = dir.file("fixed/app/bin");
    registry[{"HKEY_CURRENT_USER\\Software\\Vendor", "File", 1}] = dir.file("fixed/app/bin/tool.cfg");
    const struct {
        const char* name;
        std::map<int, std::string> items;
        std::string expected;
    } cases[] = {
        {"app paths", {{0, "1"}, {1, "tool"}}, "/opt/tool"},
        {"app paths in the other view", {{0, "1"}, {1, "tool64"}, {20, "3"}}, "/opt/tool64/bin"},
        {"app paths in the wrong view", {{0, "1"}, {1, "tool64"}, {20, "1"}}, ""},
        {"registry default value", {{2, "1"}, {3, "HKEY_CURRENT_USER\\Software\\Vendor"}}, dir.file("fixed/app")},
        {"registry value by name", {{2, "1"}, {3, "HKEY_CURRENT_USER\\Software\\Vendor\\Path"}}, dir.file("fixed/app/bin")},
        {"registry value naming a file", {{2, "1"}, {3, "HKEY_CURRENT_USER\\Software\\Vendor\\File"}, {21, "3"}},
         dir.file("fixed/app/bin")},
        {"file on the fixed drives", {{4, "1"}, {5, "tool.cfg"}, {6, "1"}}, dir.file("fixed/app/bin")},
        {"file: fixed drives not asked", {{4, "1"}, {5, "tool.cfg"}, {7, "1"}}, ""},
        {"folder tail on the fixed drives", {{8, "1"}, {9, "app/bin"}, {10, "1"}}, dir.file("fixed/app/bin")},
        {"folder given in full", {{8, "1"}, {9, dir.file("fixed/app")}, {10, "1"}}, dir.file("fixed/app")},
        {"fixed folder", {{12, "1"}, {13, "/srv/data/"}}, "/srv/data"},
        {"first method wins", {{0, "1"}, {1, "tool"}, {12, "1"}, {13, "/srv"}}, "/opt/tool"},
        {"falls through to the fixed folder", {{0, "1"}, {1, "none"}, {12, "1"}, {13, "/srv"}}, "/srv"},
        {"only 1 switches on", {{0, "yes"}, {1, "tool"}, {12, "true"}, {13, "/srv"}}, ""},
        {"empty definition", {}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveRunTimeDir(Definition(c.items)), c.expected) << c.name;
    // Item 16 is unset in every case, so no failure is reported.
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(ResolveRunTimeDir(""), "");
}

TEST_F(RunTimeDir, NotFoundIsReportedOnceAndKept)
{
    // Item 16 set to 1 reports a failure in a box naming the program from item 1.
    runtimedir::SetDefinition(3, Definition({{0, "1"}, {1, "Missing.exe"}, {4, "1"}, {5, "x.cfg"}, {16, "1"}}));
    EXPECT_EQ(GetRunTimeDir(3), "");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "RunTimeDir (Missing.exe)<P><P>Not Found!");
    const size_t readsAfterFirst = reads.size();
    EXPECT_EQ(GetRunTimeDir(3), "");
    // The second call neither reads the registry nor reports again: the empty result was kept.
    EXPECT_EQ(reads.size(), readsAfterFirst);
    EXPECT_EQ(boxes.size(), 1u);

    runtimedir::SetDefinition(4, Definition({{8, "1"}, {9, "no/such"}, {10, "1"}, {16, "1"}}));
    EXPECT_EQ(GetRunTimeDir(4), "");
    // For a folder search the box names the folder tail instead.
    EXPECT_EQ(boxes.back(), "RunTimeDir (no/such)<P><P>Not Found!");

    registry[{kAppPaths + "tool", "", 0}] = "/opt/tool/tool";
    runtimedir::SetDefinition(5, Definition({{0, "1"}, {1, "tool"}}));
    EXPECT_EQ(GetRunTimeDir(5), "/opt/tool");
    registry.clear();
    // Kept results outlive changes to the registry.
    EXPECT_EQ(GetRunTimeDir(5), "/opt/tool");

    // Slots the stub leaves alone resolve to nothing, silently.
    EXPECT_EQ(GetRunTimeDir(1), "");
    EXPECT_EQ(GetRunTimeDir(8), "");
    EXPECT_EQ(GetRunTimeDir(0), "");
    EXPECT_EQ(GetRunTimeDir(9), "");
    EXPECT_EQ(boxes.size(), 2u);
}

}  // namespace

namespace {

// With no environment set, the lookup reads the default registry store. The REG_SZ data carries
// its terminating NUL, and the short definition leaves the remaining items empty.
TEST(RunTimeDirRegistry, ReadsTheProgramsRegistration)
{
    auto& store = platform::registry::DefaultStore();
    const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\tool";
    const std::string value = std::string("/opt/tool/bin/tool") + '\0';
    store.SetValue(platform::registry::HKEY_LOCAL_MACHINE, key, "", platform::registry::REG_SZ, value, true);
    EXPECT_EQ(ResolveRunTimeDir("|1|tool|"), "/opt/tool/bin");
    EXPECT_EQ(ResolveRunTimeDir("|1|other|"), "");
}

}  // namespace
