;; Printing routines for ZR-32 programs.  Include this file at the end of the program's code:
;;     .include "zr32/print.s"
;; It adds its own buffers to the data and goes back to the code section.  Each routine is
;; called with CALL, takes its arguments in registers and returns with RET; it changes only the
;; registers it names.
; Writes the zero-terminated string at r3 to descriptor r2.  Uses r1, r4.
put_str:
    MOV r4, r3
ps_find_end:
    LBU r1, [r4]
    BEQ r1, r0, ps_write
    ADD r4, r4, 1
    BRA ps_find_end
ps_write:
    SUB r4, r4, r3
    LI r1, 1
    SYS
    RET

; Writes r1 as an unsigned decimal number to descriptor r2.  Uses r1, r3, r4, r5, r6.
put_dec:
    LI r6, dec_buf + 12
    MOV r5, r1
pd_next:
    SUB r6, r6, 1
    REMU r3, r5, 10
    ADD r3, r3, '0'
    SB r3, [r6]
    DIVU r5, r5, 10
    BNE r5, r0, pd_next
    LI r1, 1
    MOV r3, r6
    LI r4, dec_buf + 12
    SUB r4, r4, r6
    SYS
    RET

; atoi: r2 = address of a decimal text; returns its value in r1.  Uses r3, r4.
atoi:
    LI r1, 0
atoi_digit:
    LBU r3, [r2]
    LI r4, '0'
    BLT r3, r4, atoi_done
    LI r4, '9'
    BGT r3, r4, atoi_done
    MUL r1, r1, 10
    ADD r1, r1, r3
    SUB r1, r1, '0'
    ADD r2, r2, 1
    BRA atoi_digit
atoi_done:
    RET

; print_num: writes r2 as a signed decimal number and a newline to descriptor r3.  Uses r1..r8.
print_num:
    MOV r7, r3
    LI r6, num_buf + 15
    LI r1, 10
    SB r1, [r6]
    MOV r8, r2
    LI r5, 0
    BGE r8, r0, pn_digit
    LI r5, 1
    SUB r8, r0, r8
pn_digit:
    SUB r6, r6, 1
    REMU r1, r8, 10
    ADD r1, r1, '0'
    SB r1, [r6]
    DIVU r8, r8, 10
    BNE r8, r0, pn_digit
    BEQ r5, r0, print_out
    SUB r6, r6, 1
    LI r1, '-'
    SB r1, [r6]
print_out:
    LI r1, 1                ; SYS_WRITE
    MOV r2, r7
    MOV r3, r6
    LI r4, num_buf + 16
    SUB r4, r4, r6
    SYS
    RET

        .data
dec_buf:    .space 12           ; put_dec's digits, written backwards
num_buf:    .space 16           ; print_num's sign, digits and newline
        .code
