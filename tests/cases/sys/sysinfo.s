; The system text: whole, cut to the buffer, and only its length when there is no usable buffer.
.target zr32
; @stdout: 27
; @stdout: TUQ-OS tuqrun 1.1 host zr32
; @stdout: 9
; @stdout: TUQ-OS tu
; @stdout: 27
; @stdout: 27
; @stdout: 27
_start:
    LI r1, 15
    LI r2, buf
    LI r3, 100
    SYS
    CALL show
    LI r1, 15
    LI r2, buf
    LI r3, 10
    SYS
    CALL show
    LI r1, 15           ; size 0
    LI r2, buf
    LI r3, 0
    SYS
    CALL print_num
    LI r1, 15           ; address 0
    LI r2, 0
    LI r3, 100
    SYS
    CALL print_num
    LI r1, 15           ; runs past the end of memory
    LI r2, -8
    LI r3, 100
    SYS
    CALL print_num
    LI r1, 0
    HALT

show:                   ; prints r1, then the text in buf up to its zero and a newline
    CALL print_num
    LI r4, buf
find_zero:
    LBU r3, [r4]
    BEQ r3, r0, found
    ADD r4, r4, 1
    BRA find_zero
found:
    LI r3, 10
    SB r3, [r4]         ; a newline in place of the zero
    ADD r4, r4, 1
    SUB r4, r4, buf
    LI r1, 1
    LI r2, 1
    LI r3, buf
    SYS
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
buf: .space 128
