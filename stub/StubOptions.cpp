/*
 * Holds the agent's process-wide state: eight option bytes, the update phase and the probing
 * switch, all put back to their start values by ResetAgentOptions. The option bytes travel as
 * text. GetTransientOptions writes each byte in decimal between bars, and SetTransientOptions
 * reads item i back into byte i, so the output of one feeds the other. Every named AU setter goes
 * through SetTransientOption's bounds check. The phase and the probe flag are atomics; the byte
 * array is a plain array.
 */
#include "StubOptions.h"

#include "stub/utils/SUB.h"
#include "stub/utils/UtilsText.h"

#include <array>
#include <atomic>

namespace StubUtil {

namespace {
// Filled by a lambda so that every byte starts as kTransientUnset (255), meaning no key is
// overridden, rather than zero.
std::array<uint8_t, kTransientCount> g_options = [] {
    std::array<uint8_t, kTransientCount> a;
    a.fill(kTransientUnset);
    return a;
}();
std::atomic<int> g_phase{kPhaseIdle};
std::atomic<bool> g_probeEnabled{true};
}  // namespace

std::string GetTransientOptions()
{
    std::vector<std::string> items;
    for (uint8_t b : g_options)
        items.push_back(std::to_string(b));
    std::string list = "|";
    for (const std::string& item : items)
        list += item + "|";
    return list;
}

void SetTransientOptions(const std::string& text)
{
    for (int i = 0; i < kTransientCount; ++i) {
        int64_t value = 0;
        // Each item is parsed on its own, so one unreadable item does not stop the items after it
        // from being applied.
        if (Utils::TryStrToInt64(SUB::Item(text, i, ""), value))
            g_options[size_t(i)] = uint8_t(uint64_t(value) & 0xFF);
    }
}

uint8_t GetTransientOption(int index)
{
    return index >= 0 && index < kTransientCount ? g_options[size_t(index)] : kTransientUnset;
}

void SetTransientOption(int index, uint8_t value)
{
    if (index >= 0 && index < kTransientCount)
        g_options[size_t(index)] = value;
}

void SetAUConfirmProbe(uint8_t value) { SetTransientOption(kConfirmProbe, value); }
void SetAURequestConfirmationBeforeDownload(uint8_t value) { SetTransientOption(kReqConfBeforeDownload, value); }
void SetAURequestConfirmationBeforeInstall(uint8_t value) { SetTransientOption(kReqConfBeforeInstall, value); }
void SetAUBackgroundUpdate(uint8_t value) { SetTransientOption(kBackgroundUpdate, value); }
void SetAUInformFinish(uint8_t value) { SetTransientOption(kInformFinish, value); }
void SetAURestartProcess(uint8_t value) { SetTransientOption(kRestartProcess, value); }
// Reads the array directly, without the bounds check. Any value other than 1, including the unset
// 255, counts as false.
bool GetAUConfirmProbe() { return g_options[kConfirmProbe] == 1; }

void SetAUPhase(int phase) { g_phase = phase; }
int GetAUPhase() { return g_phase; }
void SetProbeEnabled(bool enabled) { g_probeEnabled = enabled; }
bool GetProbeEnabled() { return g_probeEnabled; }

void ResetAgentOptions()
{
    // Together with the two lines below, this gives the same values the statics start with.
    g_options.fill(kTransientUnset);
    g_phase = kPhaseIdle;
    g_probeEnabled = true;
}

}  // namespace StubUtil
