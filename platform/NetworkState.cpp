/*
 * Holds a replaceable connection check in a function-local static guarded by a mutex.
 * IsNetworkConnected copies the check under the lock and calls it after releasing the lock, so a
 * slow check never blocks SetNetworkConnectedCheck. With no check set, it scans the interface list
 * instead.
 */
#include "NetworkState.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <mutex>

namespace platform {

namespace {

std::mutex& CheckLock()
{
    static std::mutex m;
    return m;
}

std::function<bool()>& Check()
{
    static std::function<bool()> check;
    return check;
}

bool AnyInterfaceUp()
{
    ifaddrs* list = nullptr;
    // A failing getifaddrs counts as not connected.
    if (::getifaddrs(&list) != 0)
        return false;
    bool up = false;
    for (const ifaddrs* a = list; a && !up; a = a->ifa_next)
        up = a->ifa_addr && (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6) &&
             !(a->ifa_flags & IFF_LOOPBACK) && (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING);
    ::freeifaddrs(list);
    return up;
}

}  // namespace

bool IsNetworkConnected()
{
    std::function<bool()> check;
    {
        std::lock_guard lock(CheckLock());
        check = Check();
    }
    return check ? check() : AnyInterfaceUp();
}

void SetNetworkConnectedCheck(std::function<bool()> check)
{
    std::lock_guard lock(CheckLock());
    Check() = std::move(check);
}

}  // namespace platform
