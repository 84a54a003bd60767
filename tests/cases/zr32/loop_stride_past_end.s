; A strided byte store whose stride is a register (a sieve's inner loop) with a bound past the
; end of memory: the store at the first address past the end faults, with exact counts.
; @options: --turbo --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: loop_stride_past_end.zre: Segmentation fault at 0x00005021 (pc=0x00001018)
; @stderr: [tuqrun] loop_stride_past_end.zre: ZR-32, 1001 instructions, 1666 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
.target zr32
.stack 4096
.heap 8192
        LI r2, 0x2000
        LI r7, 37
        MOV r6, r7
        LI r4, 0x10000
strike: SB r0, [r2 + r6]
        ADD r6, r6, r7
        BLTU r6, r4, strike
        LI r1, 0
        SYS
