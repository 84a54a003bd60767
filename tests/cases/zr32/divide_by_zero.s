; Division by zero faults at the instruction itself, counted but without its cycles.
; @options: --turbo --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: divide_by_zero.zre: Divide error at 0x00001004 (pc=0x00001004)
; @stderr: [tuqrun] divide_by_zero.zre: ZR-32, 2 instructions, 1 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
.target zr32
        LI r2, 7
        REMU r3, r2, r0
