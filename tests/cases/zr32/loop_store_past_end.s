; A loop storing halfwords 3 bytes apart up to the end of memory, many turns past a pacing
; check: the store whose second byte lies past the end faults, at its own address, with the
; counts of every turn before it.
; @options: --turbo --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: loop_store_past_end.zre: Segmentation fault at 0x00042FFF (pc=0x00001014)
; @stderr: [tuqrun] loop_store_past_end.zre: ZR-32, 354988 instructions, 532482 cycles = 0.021 s at 25.0 MHz; host X s (turbo)
.target zr32
.stack 4096
.heap 262144
        LI r2, 0x2001
        LI r5, 0x5A5A
        CLR r1
fill:   SH r5, [r2]
        ADD r2, r2, 3
        ADD r1, r1, 1
        BRA fill
