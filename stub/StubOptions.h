#pragma once
// The update agent's option bytes (TransientOptions), the agent's phase and the probing
// switch. Each option byte overrides one key of the update information file unless it is
// 255; they travel between agent runs as the text form "|b0|b1|...|b7|" in "/TRANSIENT="
// and the restart command.
#include <cstdint>
#include <string>

namespace StubUtil {

// Item indexes of TransientOptions.
enum TransientItem : int {
    kConfirmProbe = 0,                 // 1 = ask before every probe
    kReqConfBeforeDownload = 1,        // "RequestConfirmationBeforeDownload"
    kReqConfBeforeInstall = 2,         // "RequestConfirmationBeforeInstall"
    kBackgroundUpdate = 3,             // "BackgroundUpdate"
    kInformFinish = 4,                 // "InformFinish"
    kRestartProcess = 5,               // "RestartProcess"
    kReqConfBeforeDownloadForce = 6,   // "RequestConfirmationBeforeDownloadForce"
    kReqConfBeforeInstallForce = 7,    // "RequestConfirmationBeforeInstallForce"
};
constexpr int kTransientCount = 8;
constexpr uint8_t kTransientUnset = 255;

// "|255|255|255|255|255|255|255|255|" at start.
std::string GetTransientOptions();
// Item i of the list, when it is a decimal integer, sets byte i to its lowest byte
// (300 -> 44, -1 -> 255); other and missing items leave their byte alone; items past
// the eighth are ignored.
void SetTransientOptions(const std::string& text);
// Byte i (255 = not overridden); 255 for an index outside 0..7.
uint8_t GetTransientOption(int index);
void SetTransientOption(int index, uint8_t value);
// Agent messages 20..25 set items 0..5.
void SetAUConfirmProbe(uint8_t value);
void SetAURequestConfirmationBeforeDownload(uint8_t value);
void SetAURequestConfirmationBeforeInstall(uint8_t value);
void SetAUBackgroundUpdate(uint8_t value);
void SetAUInformFinish(uint8_t value);
void SetAURestartProcess(uint8_t value);
// Item 0 is 1.
bool GetAUConfirmProbe();

// 0 idle, 1 information download, 2 update or inform download, 3 installation.
enum AUPhase : int { kPhaseIdle = 0, kPhaseInfoDownload = 1, kPhaseUpdateDownload = 2, kPhaseInstall = 3 };
void SetAUPhase(int phase);
int GetAUPhase();

// Periodic probing allowed; true at start.
void SetProbeEnabled(bool enabled);
bool GetProbeEnabled();

// Back to the start values (tests).
void ResetAgentOptions();

}  // namespace StubUtil
