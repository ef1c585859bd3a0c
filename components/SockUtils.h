#pragma once
// Socket helpers: Nagle's algorithm off, the syntax of a dotted IPv4 address, and the local
// host name and IPv4 address.
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAbstractSocket;

namespace SockUtils {

// setsockopt TCP_NODELAY on the socket's descriptor: 0 on success, -1 on failure (also for a
// null or unconnected socket).
int SetNoDelay(QAbstractSocket* Socket, bool NoDelay);

// Three dots, groups of at most three digits, no two dots in a row, no trailing dot (group
// values are not checked, and the first group may be empty).
bool IsIPAddress(const std::string& S);

// HostName: the host's name with ASCII letters upper-cased. IP: the first IPv4 address of an
// interface that is up and not loopback, else of a loopback interface (never a name lookup,
// so no network stall). True when both were found; HostName may be set when IP is not.
bool GetLocalHostAndIP(std::string& HostName, std::string& IP);
// Whether the dotted IPv4 address is one of this machine's interface addresses (any
// interface, up or down, loopback included).
bool IsLocalAddress(const std::string& IP);
// The IP of GetLocalHostAndIP, or empty text.
std::string GetLocalIP();

// Where the host facts come from; tests replace them (empty members restore the system's).
struct HostFacts {
    std::function<std::optional<std::string>()> hostName;
    struct Interface {
        std::string address;  // dotted IPv4
        bool up = true;
        bool loopback = false;
    };
    std::function<std::vector<Interface>()> interfaces;  // in the system's order
};
void SetHostFacts(HostFacts facts);

}  // namespace SockUtils
