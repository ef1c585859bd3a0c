/*
 * Checks the logger setup dialog, which edits a TTextLogger passed by reference and applies each
 * change to it immediately rather than on closing. The fixture points the logger at a temporary
 * folder. Type replaces a widget's text key by key, so every intermediate text reaches the
 * dialog's handlers; this is how the tests show that out-of-range limits and folders that don't
 * exist yet are skipped. ChooseFolder stands in for the folder dialog.
 */
#include "app/TextLoggerSetup.h"

#include "app/TextLogger.h"

#include "TestSupport.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

struct LoggerSetup : ::testing::Test {
    testsupport::TempDir dir;
    TTextLogger logger;

    void SetUp() override
    {
        logger.LogPath = dir.path();
        logger.MaxLogRecs = 50000;
        logger.ContinueLog = true;
        logger.TimeStamp = false;
    }

    // Selects all and deletes, then sends one key event per character, so typing "2000" passes
    // through "2", "20" and "200" first.
    static void Type(QWidget* w, const QString& text)
    {
        w->setFocus();
        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(w, Qt::Key_Delete);
        QTest::keyClicks(w, text);
    }
};

TEST_F(LoggerSetup, OpeningShowsTheSettingsAndChangesNothing)
{
    logger.MaxLogRecs = 500;  // out of range as read from a damaged registry
    TfrmTextLoggerSetup dialog(logger);
    EXPECT_EQ(dialog.windowTitle(), "Logger Setup");
    EXPECT_TRUE(dialog.windowFlags() & Qt::Tool);
    EXPECT_EQ(dialog.beLogFilePath->text().toStdString(), dir.path());
    EXPECT_EQ(dialog.beLogFilePath->toolTip(), "Logfile Path");
    EXPECT_TRUE(dialog.ckbContinueLog->isChecked());
    EXPECT_FALSE(dialog.ckbTimeStamp->isChecked());
    EXPECT_EQ(logger.MaxLogRecs, 500) << "filling the spin edit must not write a clamped value back";
    EXPECT_EQ(logger.LogPath, dir.path());
}

TEST_F(LoggerSetup, RecordLimitTypedIsTakenOnlyInRange)
{
    TfrmTextLoggerSetup dialog(logger);
    // Intermediate texts below 1000 are ignored, so typing "50000" sets 5000 on its fourth key and
    // 50000 on its fifth; "999" is rejected at every step and leaves 2000.
    const struct {
        const char* typed;
        int32_t limit;
    } cases[] = {
        {"500", 50000},   // below the range: ignored
        {"2000", 2000},   // taken at once, without leaving the field
        {"999", 2000},
        {"1000", 1000},
        {"50000", 50000},
    };
    for (const auto& c : cases) {
        Type(dialog.seMaxRecs, c.typed);
        EXPECT_EQ(logger.MaxLogRecs, c.limit) << c.typed;
    }
    // A step of the spin box applies too, taking 50000 down to 49999.
    dialog.seMaxRecs->stepDown();
    EXPECT_EQ(logger.MaxLogRecs, 49999);
}

TEST_F(LoggerSetup, FolderTypedCharacterByCharacterKeepsTheLastExistingOne)
{
    mkdir(dir.file("log").c_str(), 0700);
    mkdir(dir.file("log/day1").c_str(), 0700);
    TfrmTextLoggerSetup dialog(logger);
    // Each key sets the path only if the text so far names an existing folder: "log/" does, while
    // "log/d" through "log/day" do not.
    Type(dialog.beLogFilePath, QString::fromStdString(dir.file("log/day")));
    EXPECT_EQ(logger.LogPath, dir.file("log/")) << "the last existing prefix stays in force";
    QTest::keyClicks(dialog.beLogFilePath, "1");
    EXPECT_EQ(logger.LogPath, dir.file("log/day1"));
    // "day1x" does not exist, so day1 stays in force.
    QTest::keyClicks(dialog.beLogFilePath, "x");
    EXPECT_EQ(logger.LogPath, dir.file("log/day1"));
}

TEST_F(LoggerSetup, CheckBoxesApplyAtOnce)
{
    TfrmTextLoggerSetup dialog(logger);
    dialog.ckbContinueLog->click();
    EXPECT_FALSE(logger.ContinueLog);
    dialog.ckbTimeStamp->click();
    EXPECT_TRUE(logger.TimeStamp);
    dialog.ckbTimeStamp->click();
    EXPECT_FALSE(logger.TimeStamp);
}

TEST_F(LoggerSetup, BrowseStartsAtTheFolderChosenLast)
{
    mkdir(dir.file("a").c_str(), 0700);
    std::vector<std::string> starts;
    std::optional<std::string> answer;
    // Records every starting folder the dialog offers; a nullopt answer stands for a cancelled
    // choice.
    auto chooser = [&](QWidget*, const std::string& start) {
        starts.push_back(start);
        return answer;
    };
    {
        TfrmTextLoggerSetup dialog(logger);
        dialog.ChooseFolder = chooser;
        dialog.btnBrowse->click();  // cancelled
        EXPECT_EQ(logger.LogPath, dir.path());
        answer = dir.file("a");
        dialog.btnBrowse->click();
        EXPECT_EQ(dialog.beLogFilePath->text().toStdString(), dir.file("a"));
        EXPECT_EQ(logger.LogPath, dir.file("a"));
    }
    // Reset so that the third start can come only from the folder chosen in the earlier dialog,
    // not from the logger's path.
    logger.LogPath = dir.path();
    TfrmTextLoggerSetup again(logger);
    again.ChooseFolder = chooser;
    answer.reset();
    again.btnBrowse->click();
    // Three calls were made: the cancelled one, the accepted one, then the one from the new
    // dialog.
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[2], dir.file("a"));
}

}  // namespace
