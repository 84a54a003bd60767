#include "virari/core/fault.h"

#include <cstdio>

#include "virari/core/machine.h"
#include "virari/core/printable.h"

namespace virari {

int report_fault(const Machine& m, const char* kind, std::uint32_t at, std::uint32_t pc) {
    std::fprintf(stderr, "\n%s: %s at 0x%08X (pc=0x%08X)\n", printable(m.name).c_str(), kind,
                 unsigned(at), unsigned(pc));
    if (m.control) {  // a debugger's run: it shows the fault its own way too
        m.control->fault = kind;
        m.control->fault_at = at;
        m.control->fault_pc = pc;
    }
    return FAULT_STATUS;
}

}  // namespace virari
