; Address 4095 is never valid.
; @options: --turbo --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: store_below_base.zre: Segmentation fault at 0x00000FFF (pc=0x00001000)
; @stderr: [tuqrun] store_below_base.zre: ZR-32, 1 instructions, 0 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
.target zr32
        SB r0, [4095]
