#pragma once
// Diagnostic lines of the programs (what a debugger's output window would show). They go
// to stderr through a Qt logging category "dov.<category>", so QT_LOGGING_RULES selects
// them; tests can capture them with SetDebugHook.
#include <functional>
#include <string_view>

namespace platform {

void DebugLine(std::string_view category, std::string_view text);

using DebugHook = std::function<void(std::string_view category, std::string_view text)>;
void SetDebugHook(DebugHook hook);  // empty hook restores the default output

}  // namespace platform
