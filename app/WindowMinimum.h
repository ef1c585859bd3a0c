#pragma once
// The main window's minimum size. Between the menu bar and the status bar the left column
// (the display panel over the terminal) stands beside the chart. The display panel keeps
// its standard height unless the current mode's panel needs more, and the window is never
// smaller than its standard minimum nor than what shows every control of that panel in
// full above a terminal with its scroll bars.
#include <QSize>

namespace app {

inline constexpr QSize kStandardMinimum(440, 243);
inline constexpr int kDisplayHeight = 173;  // the display panel's standard height

// The heights and widths the minimum is made of, in pixels, as the widgets need them.
struct WindowParts {
    int menuHeight = 0;
    int statusHeight = 0;
    int leftWidth = 0;       // the left column
    int columnSpacing = 0;   // between the left column and the chart
    int chartMinWidth = 0;
    int chartMinHeight = 0;
    int displayHeight = 0;   // the display panel, as DisplayPanelHeight gives it
    int rowSpacing = 0;      // between the display panel and the terminal
    int terminalMinHeight = 0;
};

// The display panel's height for a mode whose panel needs `modePanelMinimum` pixels.
int DisplayPanelHeight(int modePanelMinimum);

QSize WindowMinimum(const WindowParts& parts);

}  // namespace app
