; Running off the code into zero-filled memory: opcode 0 is illegal, counted in instructions
; but not in cycles.
; @options: --turbo --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: run_into_zeros.zre: Illegal instruction at 0x00001008 (pc=0x00001008)
; @stderr: [tuqrun] run_into_zeros.zre: ZR-32, 3 instructions, 4 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
.target zr32
        NOP
        NOP
