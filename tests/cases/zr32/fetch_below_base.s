; A jump to the aligned word below 4096 faults at its fetch, which is not counted.
; @options: --turbo --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: fetch_below_base.zre: Segmentation fault at 0x00000FFC (pc=0x00000FFC)
; @stderr: [tuqrun] fetch_below_base.zre: ZR-32, 1 instructions, 2 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
.target zr32
        JMP 4092
