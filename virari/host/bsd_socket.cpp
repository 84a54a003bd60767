// The socket code both host families share (see bsd_socket.h).
#include "virari/host/bsd_socket.h"

#include <cstring>

#include "virari/host/socket.h"

namespace virari::host {

sockaddr_in ipv4_address(std::uint32_t addr, std::uint16_t port) {
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);  // the structure's padding goes to the host as zeros
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(addr);
    return sa;
}

bool resolve_ipv4(const char* name, std::uint32_t& addr) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &list) != 0 || list == nullptr) return false;
    bool found = false;
    if (list->ai_family == AF_INET && list->ai_addr != nullptr) {
        addr = ntohl(reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr);
        found = true;
    }
    ::freeaddrinfo(list);
    return found;
}

}  // namespace virari::host
