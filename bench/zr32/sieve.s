; sieve: byte-array sieve of Eratosthenes over 0 .. SIEVE_LIMIT-1, run SIEVE_REPS times over
; the same array; sums the prime counts.  Byte loads and stores, a strided store loop, counted
; loops and data-dependent branches.
; Prints "sieve: limit=L reps=R primes=P total=T".
.target zr32

.equ SIEVE_LIMIT, 1000000
.equ SIEVE_REPS, 400

.code
_start:
        CALL main
        MOV r2, r1
        LI r1, 0                ; SYS_EXIT with main's result
        SYS

; sieve_once() -> r1 = number of primes below SIEVE_LIMIT
sieve_once:
        LI r2, flags
        LI r4, SIEVE_LIMIT
        LI r5, 1
        LI r3, 0                ; i
sieve_fill:                     ; flags[i] = 1 for every i
        SB r5, [r2 + r3]
        ADD r3, r3, 1
        BLTU r3, r4, sieve_fill
        SB r0, [r2]             ; 0 and 1 are not prime
        SB r0, [r2 + 1]
        LI r3, 2                ; i
sieve_outer:
        MUL r6, r3, r3          ; k = i * i
        BGEU r6, r4, sieve_count
        LBU r7, [r2 + r3]
        BEQ r7, r0, sieve_next
sieve_strike:                   ; flags[k] = 0 for k = i*i, i*i + i, ... below the limit
        SB r0, [r2 + r6]
        ADD r6, r6, r3
        BLTU r6, r4, sieve_strike
sieve_next:
        ADD r3, r3, 1
        BRA sieve_outer
sieve_count:
        LI r1, 0                ; count
        LI r3, 0                ; i
sieve_count_loop:
        LBU r7, [r2 + r3]
        BEQ r7, r0, sieve_count_next
        ADD r1, r1, 1
sieve_count_next:
        ADD r3, r3, 1
        BLTU r3, r4, sieve_count_loop
        RET

main:
        ENTER 12                ; [fp-4] = rep, [fp-8] = count, [fp-12] = total
        SW r0, [fp + -4]
        SW r0, [fp + -8]
        SW r0, [fp + -12]
main_rep:
        CALL sieve_once
        SW r1, [fp + -8]
        LW r2, [fp + -12]
        ADD r2, r2, r1
        SW r2, [fp + -12]
        LW r2, [fp + -4]
        ADD r2, r2, 1
        SW r2, [fp + -4]
        LI r3, SIEVE_REPS
        BLTU r2, r3, main_rep

        LI r2, s_limit
        CALL put_str
        LI r2, SIEVE_LIMIT
        CALL put_dec
        LI r2, s_reps
        CALL put_str
        LI r2, SIEVE_REPS
        CALL put_dec
        LI r2, s_primes
        CALL put_str
        LW r2, [fp + -8]
        CALL put_dec
        LI r2, s_total
        CALL put_str
        LW r2, [fp + -12]
        CALL put_dec
        LI r2, s_newline
        CALL put_str
        CALL write_line
        LI r1, 0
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
