/*
 * Checks the main window's sizing rules against tables of inputs and expected results: the display
 * panel's height for what a mode needs, and the window's minimum size built from its bars, columns
 * and spacings.
 */
#include "app/WindowMinimum.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowMinimum, DisplayPanelKeepsItsHeightUnlessTheModeNeedsMore)
{
    // Each pair is a need and then the expected height. Up to 173 the panel keeps 173, and above
    // that it follows the need, so 174 gives 174.
    const std::pair<int, int> cases[] = {{0, 173}, {120, 173}, {173, 173}, {174, 174}, {260, 260}};
    for (const auto& [need, height] : cases)
        EXPECT_EQ(app::DisplayPanelHeight(need), height) << need;
}

// The window is as large as its columns and bars need, never below 440 x 243.
TEST(WindowMinimum, ColumnsAndBarsAddUpAndTheStandardMinimumHolds)
{
    // Traced through the cases, the width is 184 + 2 + 120 = 306, which is raised to 440. The
    // height is the 19 + 22 of the bars plus the taller of 173 + 2 + 70 and the chart's 100, which
    // gives 286.
    app::WindowParts usual;
    usual.menuHeight = 19;
    usual.statusHeight = 22;
    usual.leftWidth = 184;
    usual.columnSpacing = 2;
    usual.chartMinWidth = 120;
    usual.chartMinHeight = 100;
    usual.displayHeight = 173;
    usual.rowSpacing = 2;
    usual.terminalMinHeight = 70;

    struct Case {
        const char* name;
        void (*change)(app::WindowParts&);
        QSize minimum;
    };
    const Case cases[] = {
        {"usual", [](app::WindowParts&) {}, QSize(440, 286)},
        {"nothing needed", [](app::WindowParts& p) { p = app::WindowParts{}; }, QSize(440, 243)},
        {"short terminal", [](app::WindowParts& p) { p.terminalMinHeight = 10; }, QSize(440, 243)},
        {"taller panel", [](app::WindowParts& p) { p.displayHeight = 230; }, QSize(440, 343)},
        {"taller bars", [](app::WindowParts& p) { p.menuHeight = 30; p.statusHeight = 31; }, QSize(440, 306)},
        {"wide chart", [](app::WindowParts& p) { p.chartMinWidth = 300; }, QSize(486, 286)},
        {"tall chart", [](app::WindowParts& p) { p.chartMinHeight = 400; }, QSize(440, 441)},
    };
    for (const Case& c : cases) {
        // Each case edits a fresh copy of usual, so no change carries into the next case.
        app::WindowParts parts = usual;
        c.change(parts);
        EXPECT_EQ(app::WindowMinimum(parts), c.minimum) << c.name;
    }
}

}  // namespace
