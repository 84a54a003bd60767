// The TUQ-VM32 interpreter built a second time with its portable switch dispatch, as
// run_vm32_switch, so that the engine fuzz target can hold the two builds to the same results.
#define VIRARI_SWITCH_DISPATCH 1
#define run run_vm32_switch
#include "virari/vm32/vm32.cpp"
