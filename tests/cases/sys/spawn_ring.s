; The ring of 64 child statuses: ids 100..163, the 65th spawn starts a new pass at 100, and then
; only the ids of the new pass can be read.
.target zr32
; @aux: count.s
; @stdout: 100
; @stdout: 163
; @stdout: 100
; @stdout: 3
; @stdout: -2
; @stdout: -2
; @stdout: 101
; @stdout: 1
_start:
    LI r10, 0
    LI r12, 64
first_pass:             ; 64 children exiting with 1; the first and last ids shown
    LI r3, 0
    CALL spawn
    ADD r10, r10, 1
    LI r11, 1
    BEQ r10, r11, show
    BNE r10, r12, first_pass
show:
    CALL print_num
    BNE r10, r12, first_pass
    LI r3, two_words    ; the 65th: a child with 3 arguments, at 100 again
    CALL spawn
    CALL print_num
    LI r2, 100
    CALL wait
    LI r2, 101          ; gone with the old pass
    CALL wait
    LI r2, 163
    CALL wait
    LI r3, 0            ; the next spawn brings 101 back
    CALL spawn
    CALL print_num
    LI r2, 101
    CALL wait
    LI r1, 0
    HALT

spawn:                  ; r3 = argument string; r1 = the child id
    LI r1, 7
    LI r2, count
    SYS
    RET

wait:                   ; r2 = child id; prints the status
    LI r1, 8
    SYS
    CALL print_num
    RET

.include "lib/print_num.s"

.data
count:     .asciz "count.zre"
two_words: .asciz "x y"
