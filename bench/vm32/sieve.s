; sieve: byte-array sieve of Eratosthenes over 0 .. SIEVE_LIMIT-1, run SIEVE_REPS times over
; the same array; sums the prime counts.  Byte loads and stores, a strided store loop, counted
; loops and data-dependent branches.  Every count stays below 2^31, so the machine's signed
; compares give the unsigned answers.
; Prints "sieve: limit=L reps=R primes=P total=T".
.target vm32

.equ SIEVE_LIMIT, 1000000
.equ SIEVE_REPS, 400

.code
_start:
        CALL main
        PUSH 0                  ; SYS_EXIT with main's result
        PUSHACC
        SYS 2

; sieve_once() -> acc = number of primes below SIEVE_LIMIT
sieve_once:
        ENTER 12                ; [fp-4] = i, [fp-8] = k, [fp-12] = count
        LEA -4                  ; i = 0
        PUSH 0
        STOREW
        DROP
sieve_fill:
        PUSH flags              ; flags[i] = 1
        LEA -4
        LOADW
        ADD
        PUSH 1
        STOREB
        DROP
        LEA -4                  ; i++, while i < SIEVE_LIMIT
        DUP
        LOADW
        PUSH 1
        ADD
        STOREW
        PUSH SIEVE_LIMIT
        SLT
        JNZ sieve_fill
        PUSH flags              ; flags[0] = flags[1] = 0
        PUSH 0
        STOREB
        DROP
        PUSH flags + 1
        PUSH 0
        STOREB
        DROP
        LEA -4                  ; i = 2
        PUSH 2
        STOREW
        DROP
sieve_outer:
        LEA -4                  ; while i * i < SIEVE_LIMIT
        LOADW
        LEA -4
        LOADW
        MUL
        PUSH SIEVE_LIMIT
        SLT
        JZ sieve_count
        PUSH flags              ; if flags[i] != 0
        LEA -4
        LOADW
        ADD
        LOADB
        JZ sieve_next
        LEA -8                  ; k = i * i
        LEA -4
        LOADW
        LEA -4
        LOADW
        MUL
        STOREW
        DROP
sieve_strike:
        PUSH flags              ; flags[k] = 0
        LEA -8
        LOADW
        ADD
        PUSH 0
        STOREB
        DROP
        LEA -8                  ; k += i, while k < SIEVE_LIMIT
        DUP
        LOADW
        LEA -4
        LOADW
        ADD
        STOREW
        PUSH SIEVE_LIMIT
        SLT
        JNZ sieve_strike
sieve_next:
        LEA -4                  ; i++
        DUP
        LOADW
        PUSH 1
        ADD
        STOREW
        DROP
        JMP sieve_outer
sieve_count:
        LEA -12                 ; count = 0
        PUSH 0
        STOREW
        DROP
        LEA -4                  ; i = 0
        PUSH 0
        STOREW
        DROP
sieve_count_loop:
        PUSH flags              ; if flags[i] != 0: count++
        LEA -4
        LOADW
        ADD
        LOADB
        JZ sieve_count_next
        LEA -12
        DUP
        LOADW
        PUSH 1
        ADD
        STOREW
        DROP
sieve_count_next:
        LEA -4                  ; i++, while i < SIEVE_LIMIT
        DUP
        LOADW
        PUSH 1
        ADD
        STOREW
        PUSH SIEVE_LIMIT
        SLT
        JNZ sieve_count_loop
        LEA -12
        LOADW
        POPACC
        LEAVE

main:
        ENTER 12                ; [fp-4] = rep, [fp-8] = count, [fp-12] = total
        LEA -4
        PUSH 0
        STOREW
        DROP
        LEA -12
        PUSH 0
        STOREW
        DROP
main_rep:
        LEA -8                  ; count = sieve_once()
        CALL sieve_once
        PUSHACC
        STOREW
        DROP
        LEA -12                 ; total += count
        DUP
        LOADW
        LEA -8
        LOADW
        ADD
        STOREW
        DROP
        LEA -4                  ; rep++, while rep < SIEVE_REPS
        DUP
        LOADW
        PUSH 1
        ADD
        STOREW
        PUSH SIEVE_REPS
        SLT
        JNZ main_rep

        PUSH s_limit
        CALL put_str
        ADJ 1
        PUSH SIEVE_LIMIT
        CALL put_dec
        ADJ 1
        PUSH s_reps
        CALL put_str
        ADJ 1
        PUSH SIEVE_REPS
        CALL put_dec
        ADJ 1
        PUSH s_primes
        CALL put_str
        ADJ 1
        LEA -8
        LOADW
        CALL put_dec
        ADJ 1
        PUSH s_total
        CALL put_str
        ADJ 1
        LEA -12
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
s_limit:   .asciz "sieve: limit="
s_reps:    .asciz " reps="
s_primes:  .asciz " primes="
s_total:   .asciz " total="
s_newline: .asciz "\n"
flags:     .space SIEVE_LIMIT

.code

.include "output.s"
