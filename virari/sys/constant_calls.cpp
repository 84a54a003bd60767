// Calls 5, 9 and 14: they read nothing, touch nothing and answer a constant.
#include "virari/sys/calls.h"

namespace virari {

std::int32_t sys_stub5(Machine&, const SysArgs&, int&) {
    return 1;
}
std::int32_t sys_stub9(Machine&, const SysArgs&, int&) {
    return 0;
}
std::int32_t sys_stub14(Machine&, const SysArgs&, int&) {
    return -1;
}

}  // namespace virari
