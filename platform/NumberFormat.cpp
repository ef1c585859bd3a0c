#include "NumberFormat.h"

#include <QLocale>

namespace platform {

namespace {
char g_decimalSeparator = '.';
}

char NumberFormat::DecimalSeparator() { return g_decimalSeparator; }

void NumberFormat::SetDecimalSeparator(char separator) { g_decimalSeparator = separator; }

void NumberFormat::InitFromSystemLocale()
{
    const QString point = QLocale::system().decimalPoint();
    // Separators outside ASCII cannot stand in 8-bit serial text; keep the full stop then.
    if (point.size() == 1 && point.at(0).unicode() < 0x80)
        g_decimalSeparator = static_cast<char>(point.at(0).unicode());
}

}  // namespace platform
