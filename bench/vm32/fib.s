; fib: naive doubly recursive Fibonacci, fib(n) = n for n < 2, else fib(n-1) + fib(n-2).
; Calls, returns and stack frames: every call pushes its argument, builds a frame (CALL,
; ENTER), reads n through LEA and leaves (LEAVE) with the result in acc.
; Prints "fib(N) = RESULT".
.target vm32

.equ FIB_N, 40

.code
_start:
        CALL main
        PUSH 0                  ; SYS_EXIT with main's result
        PUSHACC
        SYS 2

; fib(n) -> acc.  n stays far below 2^31, so the signed compare gives the unsigned answer.
fib:
        ENTER 0
        LEA 8                   ; if n < 2: return n
        LOADW
        PUSH 2
        SLT
        JZ fib_recurse
        LEA 8
        LOADW
        POPACC
        LEAVE
fib_recurse:
        LEA 8                   ; fib(n - 1)
        LOADW
        PUSH 1
        SUB
        CALL fib
        ADJ 1
        PUSHACC
        LEA 8                   ; fib(n - 2)
        LOADW
        PUSH 2
        SUB
        CALL fib
        ADJ 1
        PUSHACC
        ADD
        POPACC
        LEAVE

main:
        ENTER 8                 ; [fp-4] = n, [fp-8] = fib(n)
        LEA -4                  ; n comes from memory, not from a constant
        PUSH fib_input
        LOADW
        STOREW
        DROP
        LEA -8
        LEA -4
        LOADW
        CALL fib
        ADJ 1
        PUSHACC
        STOREW
        DROP
        PUSH s_fib_open
        CALL put_str
        ADJ 1
        LEA -4
        LOADW
        CALL put_dec
        ADJ 1
        PUSH s_fib_equals
        CALL put_str
        ADJ 1
        LEA -8
        LOADW
        CALL put_dec
        ADJ 1
        PUSH s_newline
        CALL put_str
        ADJ 1
        CALL write_line
        PUSH 0
        POPACC
        LEAVE

.data
fib_input:    .word FIB_N
s_fib_open:   .asciz "fib("
s_fib_equals: .asciz ") = "
s_newline:    .asciz "\n"

.code

.include "output.s"
