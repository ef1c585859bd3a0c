#pragma once
// Small routines of the stub's windows and texts: colours that may name a system colour,
// the status label's text and font, and the megabyte text of the space messages.
#include <QColor>

#include <string>

class QLabel;

namespace StubUtil {

// A negative value names a system colour by its lowest byte (5 window background,
// 15 button face, 21 dark shadow, ... taken from the application palette); any other
// value is an RGB colour 0x00BBGGRR.
QColor ResolveColor(int color);

// Sets the label's text (decoded in the character set's code page) and a font of the
// face at `size` points; character sets 177 and 178 (Hebrew, Arabic) read right to left
// and align right.
void SetControlTextAndFont(QLabel* label, const std::string& text, const std::string& face, int size, int charset);

// Bytes as megabytes (1,048,576 bytes): one decimal above 10, two from 1 to 10, three
// below 1; "." as decimal point; halves round away from zero (65,536 bytes: "0.063").
// A negative count counts as 0.
std::string BytesToMBStr(double bytes);

}  // namespace StubUtil
