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
