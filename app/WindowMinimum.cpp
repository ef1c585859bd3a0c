#include "WindowMinimum.h"

#include <algorithm>

namespace app {

int DisplayPanelHeight(int modePanelMinimum) { return std::max(kDisplayHeight, modePanelMinimum); }

QSize WindowMinimum(const WindowParts& parts)
{
    const int width = parts.leftWidth + parts.columnSpacing + parts.chartMinWidth;
    const int left = parts.displayHeight + parts.rowSpacing + parts.terminalMinHeight;
    const int height = parts.menuHeight + std::max(left, parts.chartMinHeight) + parts.statusHeight;
    return QSize(width, height).expandedTo(kStandardMinimum);
}

}  // namespace app
