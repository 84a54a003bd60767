; The millisecond clock: small right after the start, and moved by at least 100 (and not wildly
; more) around a sleep of 100.  Zero and negative sleeps return 0 at once.  A reading out of its
; range is printed before its 0, so that a failure shows what the clock said.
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
    SLTU r12, r1, 1000
    BNE r12, r0, start_ok
    CALL print_num
start_ok:
    MOV r1, r12
    CALL print_num
    LI r1, 11
    LI r2, 100
    SYS
    CALL print_num
    LI r1, 10
    SYS
    SUB r11, r1, r10    ; the milliseconds the sleep took
    SUB r1, r11, 100
    SLTU r12, r1, 900
    BNE r12, r0, sleep_ok
    MOV r1, r11
    CALL print_num
sleep_ok:
    MOV r1, r12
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
