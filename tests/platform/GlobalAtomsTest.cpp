#include "platform/GlobalAtoms.h"

#include "TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace platform::atoms;

namespace {
// Runs the helper's atom command in a second process and returns the number it prints.
unsigned PeerAtom(const QString& op, const QString& arg)
{
    QProcess p;
    p.start(QString::fromStdString(testsupport::ToolPath("wndpeer")), {"atom", op, arg});
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return 0xFFFFFFFF;
    return p.readAllStandardOutput().trimmed().toUInt();
}
}  // namespace

TEST(GlobalAtomsTest, SharedBetweenProcessesWithCounts)
{
    const Atom a = GlobalAddAtom("Setup Token 1");
    ASSERT_GE(a, 0xC000);
    EXPECT_EQ(GlobalGetAtomName(a), "Setup Token 1");

    // Another process finds it by name, ignoring case, and adds a reference.
    EXPECT_EQ(PeerAtom("find", "setup token 1"), a);
    EXPECT_EQ(PeerAtom("add", "SETUP TOKEN 1"), a);
    EXPECT_EQ(GlobalGetAtomName(a), "Setup Token 1");  // the first spelling stays

    // Two references: the first delete keeps it, the second (from the other process) removes it.
    EXPECT_EQ(GlobalDeleteAtom(a), 0);
    EXPECT_EQ(GlobalFindAtom("Setup Token 1"), a);
    EXPECT_EQ(PeerAtom("delete", QString::number(a)), 0u);
    EXPECT_EQ(GlobalFindAtom("Setup Token 1"), 0);
    EXPECT_EQ(GlobalGetAtomName(a), "");
    EXPECT_EQ(GlobalDeleteAtom(a), a);  // gone: the delete fails

    // An atom made by the other process is ours to see.
    const unsigned b = PeerAtom("add", "from the peer");
    ASSERT_GE(b, 0xC000u);
    EXPECT_EQ(GlobalFindAtom("From The Peer"), b);
}

TEST(GlobalAtomsTest, NamesAndNumbers)
{
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"", false},
        {std::string(255, 'x'), true},
        {std::string(256, 'x'), false},
        {"\xC3\xA9t\xC3\xA9", true},
        {"a\nb", true},
    };
    for (const auto& c : cases) {
        const Atom a = GlobalAddAtom(c.name);
        EXPECT_EQ(a != 0, c.valid) << c.name.size();
        if (a) {
            EXPECT_EQ(GlobalGetAtomName(a), c.name);
            EXPECT_EQ(GlobalDeleteAtom(a), 0);
        }
    }
    const Atom x = GlobalAddAtom("x"), y = GlobalAddAtom("y");
    EXPECT_NE(x, y);
    EXPECT_EQ(GlobalDeleteAtom(0), 0);  // nothing to delete: reported as the atom itself (0)
}
