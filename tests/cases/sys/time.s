; The millisecond clock: small right after the start, and moved by about 100 around a sleep of
; 100 (at least 84: a clock that ticks every 16 ms, as Windows' does, can read a sleep of 100 as
; 94).  Zero and negative sleeps return 0 at once.
.target zr32
; @stdout: 1
; @stdout: 0
; @stdout: 1
; @stdout: 0
; @stdout: 0
_start:
    LI r1, 10
    SYS
    MOV r10, r1
    SLTU r1, r1, 1000
    CALL print_num
    LI r1, 11
    LI r2, 100
    SYS
    CALL print_num
    LI r1, 10
    SYS
    SUB r1, r1, r10     ; at least 84, and not wildly more than 100
    SUB r1, r1, 84
    SLTU r1, r1, 916
    CALL print_num
    LI r1, 11
    LI r2, 0
    SYS
    CALL print_num
    LI r1, 11
    LI r2, -20
    SYS
    CALL print_num
    LI r1, 0
    HALT

.include "lib/print_num.s"

.data
