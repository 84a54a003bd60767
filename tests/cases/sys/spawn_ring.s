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

; Prints r1 as a signed decimal number and a newline.  Uses r1..r9.
print_num:
    LI r6, numbuf + 15
    LI r7, 10
    SB r7, [r6]
    MOV r8, r1
    LI r9, 0
    BGE r8, r0, pn_digits
    LI r9, 1
    SUB r8, r0, r8
pn_digits:
    SUB r6, r6, 1
    REMU r3, r8, 10
    ADD r3, r3, '0'
    SB r3, [r6]
    DIVU r8, r8, 10
    BNE r8, r0, pn_digits
    BEQ r9, r0, pn_write
    SUB r6, r6, 1
    LI r3, '-'
    SB r3, [r6]
pn_write:
    LI r1, 1
    LI r2, 1
    MOV r3, r6
    LI r4, numbuf + 16
    SUB r4, r4, r6
    SYS
    RET

.data
numbuf: .space 16
count:     .asciz "count.zre"
two_words: .asciz "x y"
