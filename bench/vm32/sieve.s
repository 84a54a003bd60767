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
