// Placeholder until the stack machine lands.
#include "virari/vm32/vm32.h"

namespace virari {

int run(Machine* m) {
    return report_fault(*m, FAULT_ILLEGAL, m->pc, m->pc);
}

}  // namespace virari
