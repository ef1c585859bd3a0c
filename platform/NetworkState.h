#pragma once
// Whether this machine has a network connection: some interface other than loopback is up,
// running and holds an address. Linux has no system-wide "connected" state to ask; this is the
// closest fact that needs no service. Tests replace the check.
#include <functional>

namespace platform {

bool IsNetworkConnected();
// An empty function restores the real check.
void SetNetworkConnectedCheck(std::function<bool()> check);

}  // namespace platform
