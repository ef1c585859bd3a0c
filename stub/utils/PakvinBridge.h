#pragma once
// The exit code of the last program a setup ran, as the "<LastExecutableExitCode>" macro
// shows it. Nothing in the stub changes it.
#include <cstdint>

extern int32_t LastExecutableExitCode;
