; BCOPY checks the destination range, then the source range: a source at 100 faults there.
; @options: --turbo --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: bcopy_source.zre: Segmentation fault at 0x00000064 (pc=0x0000100C)
; @stderr: [tuqrun] bcopy_source.zre: ZR-32, 3 instructions, 3 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
.target zr32
        LI r2, 0x2000           ; long: 2
        LI r3, 100
        BCOPY r2, r3, 4
