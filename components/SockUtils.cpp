/*
 * Local host facts for the socket code: the host name and the IPv4 interface addresses. They come
 * from gethostname and getifaddrs unless SetHostFacts installed replacement functions, which each
 * query then uses in place of the system call. GetLocalHostAndIP picks the first interface that is
 * up and not loopback, else the first loopback one that is up; GetLocalIP and IsLocalAddress build
 * on the same interface list. The file also provides a TCP_NODELAY switch for a Qt socket and a
 * check of IPv4 text form.
 */
#include "SockUtils.h"

#include "platform/Text.h"

#include <QAbstractSocket>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace SockUtils {

namespace {

HostFacts& Facts()
{
    static HostFacts facts;
    return facts;
}

std::optional<std::string> SystemHostName()
{
    char buf[256] = {};
    // Passing size - 1 on a zeroed buffer keeps a terminating NUL even when the name fills it.
    if (::gethostname(buf, sizeof buf - 1) != 0)
        return std::nullopt;
    return std::string(buf);
}

std::vector<HostFacts::Interface> SystemInterfaces()
{
    std::vector<HostFacts::Interface> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // Only IPv4 entries with an address are listed.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (!::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text))
            continue;
        out.push_back({text, (i->ifa_flags & IFF_UP) != 0, (i->ifa_flags & IFF_LOOPBACK) != 0});
    }
    ::freeifaddrs(list);
    return out;
}

}  // namespace

void SetHostFacts(HostFacts facts) { Facts() = std::move(facts); }

int SetNoDelay(QAbstractSocket* Socket, bool NoDelay)
{
    if (!Socket)
        return -1;
    const qintptr fd = Socket->socketDescriptor();
    if (fd < 0)
        return -1;
    const int value = NoDelay ? 1 : 0;
    // Returns 0 on success and -1 for a null socket, a socket with no descriptor yet, or a failed
    // setsockopt.
    return ::setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0 ? 0 : -1;
}

bool IsIPAddress(const std::string& S)
{
    int dots = 0;
    int digits = 0;
    for (std::size_t i = 0; i < S.size(); ++i) {
        const char c = S[i];
        if (c == '.') {
            if (i > 0 && S[i - 1] == '.')
                return false;
            ++dots;
            digits = 0;
        } else {
            if (c < '0' || c > '9' || digits >= 3)
                return false;
            ++digits;
        }
    }
    return dots == 3 && !S.empty() && S.back() != '.';
}

bool GetLocalHostAndIP(std::string& HostName, std::string& IP)
{
    const auto name = Facts().hostName ? Facts().hostName() : SystemHostName();
    if (!name)
        return false;
    // HostName is set before the address search, even when no address is found and false is
    // returned.
    HostName = platform::text::UpperCase(*name);
    const auto interfaces = Facts().interfaces ? Facts().interfaces() : SystemInterfaces();
    for (bool wantLoopback : {false, true}) {
        for (const auto& i : interfaces) {
            if (i.up && i.loopback == wantLoopback && !i.address.empty()) {
                IP = i.address.substr(0, 255);
                return true;
            }
        }
    }
    return false;
}

bool IsLocalAddress(const std::string& IP)
{
    if (IP.empty())
        return false;
    const auto interfaces = Facts().interfaces ? Facts().interfaces() : SystemInterfaces();
    // Any listed interface matches, whether up or down, loopback included.
    for (const auto& i : interfaces) {
        if (i.address == IP)
            return true;
    }
    return false;
}

std::string GetLocalIP()
{
    std::string host;
    std::string ip;
    return GetLocalHostAndIP(host, ip) ? ip : std::string();
}

}  // namespace SockUtils
