; Every child starts on zero memory and on its own code, however the children before it of
; the same sizes left theirs: the second of two same-size programs runs its own instructions,
; and after a child that filled its heap and stack with ones, the next run of it finds zeros.
.target zr32
; @aux: fresh_memory.s
; @aux: exit_ten.s
; @aux: exit_twenty.s
; @stdout: 10
; @stdout: 20
; @stdout: 10
; @stdout: 0
; @stdout: 0
; @stdout: 0
; @stdout: 0
_start:
    LI r2, ten
    LI r3, 0
    CALL run
    LI r2, twenty
    LI r3, 0
    CALL run
    LI r2, ten
    LI r3, 0
    CALL run
    LI r2, fresh        ; fills
    LI r3, fill
    CALL run
    LI r2, fresh        ; counts the words not zero
    LI r3, 0
    CALL run
    LI r2, fresh
    LI r3, fill
    CALL run
    LI r2, fresh
    LI r3, 0
    CALL run
    LI r1, 0
    HALT

run:                    ; r2 = path, r3 = argument string; prints the child's status
    LI r1, 7
    SYS
    MOV r2, r1
    LI r1, 8
    SYS
    CALL print_num
    RET

.include "lib/print_num.s"

.data
ten:    .asciz "exit_ten.zre"
twenty: .asciz "exit_twenty.zre"
fresh:  .asciz "fresh_memory.zre"
fill:   .asciz "x"
