/*
 * Keeps a process-wide default TConGlobals and a current pointer. Initialize creates the default
 * once. SetCurrentGlobals replaces the current pointer only while it still equals the default, so
 * a second holder is ignored until the first releases. ReleaseCurrentGlobals restores the default
 * only for the current holder, and Finalize deletes the default.
 */
#include "GlobalsDefs.h"

#include "ConGlobals.h"

namespace GlobalsDefs {

namespace {
TConGlobals* g_default = nullptr;
TConGlobals* g_current = nullptr;
}  // namespace

TConGlobals* DefaultGlobals() { return g_default; }
TConGlobals* CurrentGlobals() { return g_current; }

void SetCurrentGlobals(TConGlobals* G)
{
    if (g_current == g_default)
        g_current = G;
}

void ReleaseCurrentGlobals(TConGlobals* G)
{
    if (G == g_current)
        g_current = g_default;
}

void Initialize()
{
    if (!g_default)
        g_default = new TConGlobals;
}

void Finalize()
{
    // The current pointer is cleared when it equals the default, so it is never left pointing at
    // the deleted object.
    if (g_current == g_default)
        g_current = nullptr;
    delete g_default;
    g_default = nullptr;
}

}  // namespace GlobalsDefs
