;; The number printer the system-call cases share (included where a routine may stand).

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
.code
