// The Windows clock: the system tick count, in milliseconds since the host started.  Its
// resolution is the system timer's (10 to 16 ms unless a program asks for more), which is also
// roughly how exactly Sleep keeps to its count.
#include "virari/host/clock.h"

#include <windows.h>

namespace virari::host {

std::uint64_t tick_ms() {
    return GetTickCount64();
}

void sleep_ms(std::uint32_t ms) {
    Sleep(DWORD(ms));
}

}  // namespace virari::host
