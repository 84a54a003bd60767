; A misaligned entry faults before anything runs: no instruction, no cycle.
; @options: --turbo --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: misaligned_entry.zre: Misaligned pc at 0x00001002 (pc=0x00001002)
; @stderr: [tuqrun] misaligned_entry.zre: ZR-32, 0 instructions, 0 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
.target zr32
.entry 4098
        NOP
        HALT
