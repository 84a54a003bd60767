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

.include "output.s"
