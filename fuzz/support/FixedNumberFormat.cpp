// The decimal separator without the locale look-up, so fuzz targets need no Qt.
#include "platform/NumberFormat.h"

namespace platform {
namespace {
char g_separator = '.';
}
char NumberFormat::DecimalSeparator() { return g_separator; }
void NumberFormat::SetDecimalSeparator(char separator) { g_separator = separator; }
void NumberFormat::InitFromSystemLocale() {}
}  // namespace platform
