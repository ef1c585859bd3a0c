#pragma once
// The sonar library's name for the little-endian field access of platform/Bytes.h.
#include "platform/Bytes.h"

namespace z5bytes {
using namespace platform::bytes;
}  // namespace z5bytes
