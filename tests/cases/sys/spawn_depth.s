; A program that spawns itself for ever: nesting stops at 64 children below the top-level run,
; where the spawn starts nothing and returns -11.  Each run exits with the number of runs
; started below it.
.target zr32
.stack 4096
.heap 4096
; @stdout: -11
; @exit: 64
_start:
    LW r2, [r13 + 4]
    LW r2, [r2]         ; our own path
    LI r1, 7
    LI r3, 0
    SYS
    BLT r1, r0, refused
    MOV r2, r1
    LI r1, 8
    SYS
    ADD r1, r1, 1
    HALT
refused:
    CALL print_num
    LI r1, 0
    HALT

.include "lib/print_num.s"

.data
