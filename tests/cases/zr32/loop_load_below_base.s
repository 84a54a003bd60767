; A loop reading bytes downwards by an index over a fixed base, the index moved before the
; load: the first byte below the lowest address faults there, with exact counts.
; @options: --turbo --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: loop_load_below_base.zre: Segmentation fault at 0x00000FFF (pc=0x00001014)
; @stderr: [tuqrun] loop_load_below_base.zre: ZR-32, 513 instructions, 768 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
.target zr32
        LI r2, 0x1000
        LI r3, 0x80
        CLR r1
down:   SUB r3, r3, 1
        LBU r6, [r2 + r3 + -1]
        ADD r1, r1, r6
        BGE r3, r0, down
