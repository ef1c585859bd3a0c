/*
 * Defines the shared exit code, which starts at 0.
 */
#include "PakvinBridge.h"

int32_t LastExecutableExitCode = 0;
