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

; ---------------------------------------------------------------------------------------------
; Output: the result line is built in out_buf and written with one SYS_WRITE.
; Calling convention of this program: the caller pushes the arguments in order, calls, drops
; them (ADJ) and finds the result in acc; the callee reads its last argument at fp + 8.

; put_str(s): append the zero-terminated string at s to the line.
put_str:
        ENTER 0
put_str_loop:
        LEA 8                   ; c = *s
        LOADW
        LOADB
        DUP
        JZ put_str_end
        PUSH out_pos            ; *out_pos = c
        LOADW
        SWAP
        STOREB
        DROP
        PUSH out_pos            ; out_pos++
        DUP
        LOADW
        PUSH 1
        ADD
        STOREW
        DROP
        LEA 8                   ; s++
        DUP
        LOADW
        PUSH 1
        ADD
        STOREW
        DROP
        JMP put_str_loop
put_str_end:
        DROP
        LEAVE

; put_dec(v): append the decimal digits of the unsigned value v.  The machine divides signed
; only, so v / 10 is formed as (v >> 1, logical) / 5, which is right for every 32-bit v.
put_dec:
        ENTER 4                 ; [fp-4] = p, the next digit goes before it
        LEA -4
        PUSH digits_end
        STOREW
        DROP
put_dec_digit:
        LEA -4                  ; p = p - 1
        DUP
        LOADW
        PUSH 1
        SUB
        STOREW
        DROP
        LEA -4                  ; *p = '0' + v - (v / 10) * 10
        LOADW
        LEA 8
        LOADW
        LEA 8
        LOADW
        PUSH 1
        SRL
        PUSH 5
        DIV
        PUSH 10
        MUL
        SUB
        PUSH '0'
        ADD
        STOREB
        DROP
        LEA 8                   ; v = v / 10, until it is 0
        LEA 8
        LOADW
        PUSH 1
        SRL
        PUSH 5
        DIV
        STOREW
        JNZ put_dec_digit
put_dec_copy:
        PUSH out_pos            ; *out_pos = *p
        LOADW
        LEA -4
        LOADW
        LOADB
        STOREB
        DROP
        PUSH out_pos            ; out_pos++
        DUP
        LOADW
        PUSH 1
        ADD
        STOREW
        DROP
        LEA -4                  ; p++, until p reaches digits_end
        DUP
        LOADW
        PUSH 1
        ADD
        STOREW
        PUSH digits_end
        SNE
        JNZ put_dec_copy
        LEAVE

; put_hex8(v): append v as eight upper-case hexadecimal digits.
put_hex8:
        ENTER 4                 ; [fp-4] = shift
        LEA -4
        PUSH 28
        STOREW
        DROP
put_hex8_digit:
        PUSH out_pos            ; *out_pos = hex_digits[(v >> shift) & 15]
        LOADW
        PUSH hex_digits
        LEA 8
        LOADW
        LEA -4
        LOADW
        SRL
        PUSH 15
        AND
        ADD
        LOADB
        STOREB
        DROP
        PUSH out_pos            ; out_pos++
        DUP
        LOADW
        PUSH 1
        ADD
        STOREW
        DROP
        LEA -4                  ; shift -= 4, while shift >= 0
        DUP
        LOADW
        PUSH 4
        SUB
        STOREW
        PUSH 0
        SGE
        JNZ put_hex8_digit
        LEAVE

; write_line(): SYS_WRITE the line to standard output.
write_line:
        ENTER 0
        PUSH 1                  ; SYS_WRITE
        PUSH 1                  ; standard output
        PUSH out_buf
        PUSH out_pos
        LOADW
        PUSH out_buf
        SUB
        SYS 4
        DROP
        LEAVE

.data
out_pos:    .word out_buf
out_buf:    .space 128
digits:     .space 12
digits_end:
hex_digits: .ascii "0123456789ABCDEF"
