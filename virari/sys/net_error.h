// Host socket failure to guest error number.
#pragma once

#include <cstdint>

#include "virari/host/socket_failure.h"

namespace virari {

// The guest value for a host socket failure: -98, -100, -104, -110, -111 or -113.
std::int32_t net_error(host::SocketFailure failure);

}  // namespace virari
