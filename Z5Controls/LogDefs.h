/*
 * Callback types the exchange logger raises, each with the sender first; the log-on check passes
 * ok and the file name by reference so a handler can change both.
 */
#pragma once
// Event types of the exchange logger.
#include "platform/DateTime.h"

#include <cstdint>
#include <functional>
#include <string>

// Only declared here, because the callbacks take it by pointer.
class QObject;

namespace LogDefs {

using TOnLogEvent = std::function<void(QObject* Sender, platform::TDateTime TimeStamp)>;
using TOnReplayEvent = std::function<void(QObject* Sender, platform::TDateTime TimeStamp)>;
using TOnLogOnEvent = std::function<void(QObject* Sender, const std::string& FileName)>;
using TOnLogOffEvent = std::function<void(QObject* Sender, const std::string& FileName, int32_t FileSize)>;
using TOnCheckLogOnEvent = std::function<void(QObject* Sender, bool& ok, std::string& FileName)>;

}  // namespace LogDefs
