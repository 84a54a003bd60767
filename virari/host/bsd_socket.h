// What the two socket libraries of our hosts, BSD sockets and Winsock, take alike: the same
// address record and the same resolver.  Only the host families' socket code includes this.
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace virari::host {

// An IPv4 address and port (both in host order) as the socket calls take them.
sockaddr_in ipv4_address(std::uint32_t addr, std::uint16_t port);

}  // namespace virari::host
