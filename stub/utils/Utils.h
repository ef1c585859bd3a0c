#pragma once
// The stub's general unit: text, number and date routines; paths, windows and system
// names; message pump, command-line switches and message-box front-end; versions; registry
// and INI access. Each part lives in its own file; this header brings them all in.
#include "stub/utils/UtilsPaths.h"
#include "stub/utils/UtilsPump.h"
#include "stub/utils/UtilsRegIni.h"
#include "stub/utils/UtilsText.h"
#include "stub/utils/UtilsVersion.h"
