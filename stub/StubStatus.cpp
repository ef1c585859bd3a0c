/*
 * Turns colour codes into QColor values, taking negative codes from the application palette and
 * unpacking the others as red, green and blue bytes. It also gives a label its reading direction,
 * alignment, font and decoded text from a character set, and formats byte counts as megabyte text
 * with fewer decimals as the value grows. The routines share no state.
 */
#include "StubStatus.h"

#include "stub/utils/KMsgBox.h"
#include "stub/utils/UtilsText.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPalette>

#include <cmath>
#include <cstdio>

namespace StubUtil {

namespace {

// System colour indexes and the palette roles that stand for them.
QPalette::ColorRole RoleOfSystemColor(int index)
{
    // Any index not listed, including 0 and values above 24, falls back to the Window role.
    switch (index) {
    case 5:  // window background
        return QPalette::Base;
    case 8:  // window text
        return QPalette::Text;
    case 13:  // highlight
        return QPalette::Highlight;
    case 14:  // highlighted text
        return QPalette::HighlightedText;
    case 15:  // button face
        return QPalette::Button;
    case 16:  // button shadow
        return QPalette::Dark;
    case 18:  // button text
        return QPalette::ButtonText;
    case 20:  // button highlight
        return QPalette::Light;
    case 21:  // dark shadow
        return QPalette::Shadow;
    case 22:  // light
        return QPalette::Midlight;
    case 23:  // tooltip text
        return QPalette::ToolTipText;
    case 24:  // tooltip background
        return QPalette::ToolTipBase;
    default:
        return QPalette::Window;
    }
}

}  // namespace

QColor ResolveColor(int color)
{
    // Only the lowest byte picks the role, so any negative code whose low byte is 5 gives the Base
    // colour.
    if (color < 0)
        return QApplication::palette().color(RoleOfSystemColor(color & 0xFF));
    // The lowest byte is red, the next green and the third blue; the top byte is dropped, so
    // 0x0000FF is pure red.
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

void SetControlTextAndFont(QLabel* label, const std::string& text, const std::string& face, int size, int charset)
{
    if (!label)
        return;
    const bool rightToLeft = charset == 177 || charset == 178;
    label->setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    label->setAlignment((rightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    QFont font(QString::fromStdString(face));
    // A size that converts to zero or fewer pixels keeps the face's default size.
    const int pixels = Utils::PointsToPixels(size);
    if (pixels > 0)
        font.setPixelSize(pixels);
    font.setWeight(QFont::Normal);
    label->setFont(font);
    label->setText(msgbox::DecodeText(text, charset));
}

std::string BytesToMBStr(double bytes)
{
    // 65,536 bytes gives 0.0625 MB, three decimals and scale 1000; units = floor(62.5 + 0.5) = 63,
    // and "%0*lld" pads 63 to "063", giving "0.063". The decimal point is written as "." by the
    // format itself, whatever the locale.
    const double mb = bytes > 0 ? bytes / 1048576.0 : 0.0;
    // Exactly 10 MB still takes two decimals, and 9.9999 MB rounds to "10.00".
    const int decimals = mb > 10 ? 1 : mb >= 1 ? 2 : 3;
    const double scale = decimals == 1 ? 10.0 : decimals == 2 ? 100.0 : 1000.0;
    const auto units = static_cast<long long>(std::floor(mb * scale + 0.5));
    const long long whole = units / static_cast<long long>(scale);
    const long long fraction = units % static_cast<long long>(scale);
    char text[64];
    std::snprintf(text, sizeof text, "%lld.%0*lld", whole, decimals, fraction);
    return text;
}

}  // namespace StubUtil
