;; The output routines every benchmark program shares: each includes this file at the end
;; of its code.  It adds its buffers to the data.

; Output: the result line is built in out_buf and written with one SYS_WRITE.
; Calling convention of the programs that include it: the caller pushes the arguments in order, calls, drops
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
