;; The output routines every benchmark program shares: each includes this file at the end
;; of its code.  It adds its buffers to the data.

; Output: the result line is built in out_buf and written with one SYS_WRITE.
; Calling convention of the programs that include it: arguments in r2, r3, r4; result in r1; every register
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
