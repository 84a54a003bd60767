; fib: naive doubly recursive Fibonacci, fib(n) = n for n < 2, else fib(n-1) + fib(n-2).
; Calls, returns and stack frames: every call builds a frame (CALL, ENTER) and leaves it
; (LEAVE), keeping n and the first partial sum in its frame across the calls it makes.
; Prints "fib(N) = RESULT".
.target zr32

.equ FIB_N, 40

.code
_start:
        CALL main
        MOV r2, r1
        LI r1, 0                ; SYS_EXIT with main's result
        SYS

; fib(r2 = n) -> r1
fib:
        ENTER 8                 ; [fp-4] = n, [fp-8] = fib(n - 1)
        LI r3, 2
        BLTU r2, r3, fib_small
        SW r2, [fp + -4]
        SUB r2, r2, 1
        CALL fib
        SW r1, [fp + -8]
        LW r2, [fp + -4]
        SUB r2, r2, 2
        CALL fib
        LW r3, [fp + -8]
        ADD r1, r1, r3
        LEAVE
fib_small:
        MOV r1, r2
        LEAVE

main:
        ENTER 8                 ; [fp-4] = n, [fp-8] = fib(n)
        LW r2, [fib_input]      ; n comes from memory, not from a constant
        SW r2, [fp + -4]
        CALL fib
        SW r1, [fp + -8]
        LI r2, s_fib_open
        CALL put_str
        LW r2, [fp + -4]
        CALL put_dec
        LI r2, s_fib_equals
        CALL put_str
        LW r2, [fp + -8]
        CALL put_dec
        LI r2, s_newline
        CALL put_str
        CALL write_line
        LI r1, 0
        LEAVE

.data
fib_input:    .word FIB_N
s_fib_open:   .asciz "fib("
s_fib_equals: .asciz ") = "
s_newline:    .asciz "\n"

.code

; ---------------------------------------------------------------------------------------------
; Output: the result line is built in out_buf and written with one SYS_WRITE.
; Calling convention of this program: arguments in r2, r3, r4; result in r1; every register
; but r12 (fp) and r13 (sp) may be changed by a call.

; put_str(r2 = address of a zero-terminated string): append it to the line.
put_str:
        LW r3, [out_pos]
put_str_loop:
        LBU r4, [r2]
        BEQ r4, r0, put_str_done
        SB r4, [r3]
        ADD r2, r2, 1
        ADD r3, r3, 1
        BRA put_str_loop
put_str_done:
        SW r3, [out_pos]
        RET

; put_dec(r2 = unsigned value): append its decimal digits.
put_dec:
        LI r5, digits_end
        MOV r3, r5
put_dec_digit:
        REMU r4, r2, 10
        ADD r4, r4, '0'
        SUB r3, r3, 1
        SB r4, [r3]
        DIVU r2, r2, 10
        BNE r2, r0, put_dec_digit
        LW r4, [out_pos]
put_dec_copy:
        LBU r6, [r3]
        SB r6, [r4]
        ADD r3, r3, 1
        ADD r4, r4, 1
        BNE r3, r5, put_dec_copy
        SW r4, [out_pos]
        RET

; put_hex8(r2 = value): append it as eight upper-case hexadecimal digits.
put_hex8:
        LW r3, [out_pos]
        LI r4, 28
put_hex8_digit:
        SRL r5, r2, r4
        AND r5, r5, 15
        LBU r5, [r5 + hex_digits]
        SB r5, [r3]
        ADD r3, r3, 1
        SUB r4, r4, 4
        BGE r4, r0, put_hex8_digit
        SW r3, [out_pos]
        RET

; write_line: SYS_WRITE the line to standard output.
write_line:
        LI r1, 1
        LI r2, 1
        LI r3, out_buf
        LW r4, [out_pos]
        SUB r4, r4, out_buf
        SYS
        RET

.data
out_pos:    .word out_buf
out_buf:    .space 128
digits:     .space 12
digits_end:
hex_digits: .ascii "0123456789ABCDEF"
