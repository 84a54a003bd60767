; The rated clock: no turbo mark.
; @options: --stats
; @exit: 3
; @stderr: [tuqrun] clock_default.zre: ZR-32, 2 instructions, 2 cycles = 0.000 s at 25.0 MHz; host X s
.target zr32
        LI r1, 3
        HALT
