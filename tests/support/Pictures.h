#pragma once
// Pictures of widgets for drawing tests: a widget painted in full, and the box of what was
// drawn on its background.
#include <QImage>
#include <QRect>
#include <QWidget>

namespace testsupport {

// The widget painted in full, as 32-bit RGB.
inline QImage Picture(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// The box of the pixels within `within` (all of the image when null) that differ from its
// top left pixel, taken for the background; empty when there are none.
inline QRect Ink(const QImage& image, const QRect& within = QRect())
{
    const QRect area = within.isNull() ? image.rect() : within & image.rect();
    if (area.isEmpty())
        return QRect();
    const QRgb background = image.pixel(area.topLeft());
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) != background)
                box |= QRect(x, y, 1, 1);
    return box;
}

}  // namespace testsupport
