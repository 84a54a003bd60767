// The ZR-32 loop built a second time with its portable switch dispatch, as run_zr32_switch, so
// that the engine fuzz target can hold the two builds to the same results.
#define VIRARI_SWITCH_DISPATCH 1
#define run_zr32 run_zr32_switch
#include "virari/zr32/zr32.cpp"
