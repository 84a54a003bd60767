; With --stats every child prints its own statistics line when it ends, before its parent's.
.target zr32
; @options: --turbo --stats
; @aux: count.s
; @exit: 100
; @stderr: [tuqrun] count.zre: ZR-32, 2 instructions, 3 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
; @stderr: [tuqrun] spawn_stats.zre: ZR-32, 5 instructions, 9 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
_start:
    LI r1, 7
    LI r2, child
    LI r3, 0
    SYS
    HALT                ; with the child's id
.data
child: .asciz "count.zre"
