#pragma once
// The text of a system error number, without trailing blanks, control characters or
// full stops, as messages that end with a system error text want it.
#include <string>

namespace platform {
std::string SysErrorText(int err);
}
