; memops: rounds of one block fill and two block copies (aligned, then shifted by two bytes
; between the buffers) over two MEM_BUF_SIZE-byte buffers, with the machine's own BFILL and
; BCOPY; a few bytes of each round are folded into acc, and all bytes summed at the end.
; Prints "memops: size=S reps=R acc=0xHHHHHHHH sum=0xHHHHHHHH".
.target zr32

.equ MEM_BUF_SIZE, 2097152
.equ MEM_REPS, 2500

.code
_start:
        CALL main
        MOV r2, r1
        LI r1, 0                ; SYS_EXIT with main's result
        SYS

main:
        ENTER 8                 ; [fp-4] = acc, [fp-8] = sum
        LI r10, src
        LI r11, dst
        LI r9, 0                ; acc
        LI r8, 0                ; rep
main_rep:
        MUL r2, r8, 37          ; memset(src, byte(rep * 37 + 1), size)
        ADD r2, r2, 1
        BFILL r10, r2, MEM_BUF_SIZE
        MUL r3, r8, 40503       ; src[(rep * 40503) % size] = byte(rep)
        REMU r3, r3, MEM_BUF_SIZE
        SB r8, [r10 + r3]
        BCOPY r11, r10, MEM_BUF_SIZE      ; memcpy(dst, src, size)
        ADD r4, r10, 3                    ; memcpy(src + 3, dst + 1, size - 3)
        ADD r5, r11, 1
        BCOPY r4, r5, MEM_BUF_SIZE - 3
        MUL r3, r8, 7919        ; acc = acc * 31 + dst[(rep * 7919) % size]
        REMU r4, r3, MEM_BUF_SIZE       ;               + src[(rep * 7919 + 5) % size]
        LBU r4, [r11 + r4]
        ADD r3, r3, 5
        REMU r3, r3, MEM_BUF_SIZE
        LBU r3, [r10 + r3]
        MUL r9, r9, 31
        ADD r9, r9, r4
        ADD r9, r9, r3
        ADD r8, r8, 1
        LI r2, MEM_REPS
        BLTU r8, r2, main_rep
        SW r9, [fp + -4]

        LI r1, 0                ; sum of dst[i] + src[i]
        LI r2, 0                ; i
        LI r5, MEM_BUF_SIZE
main_sum:
        LBU r3, [r11 + r2]
        LBU r4, [r10 + r2]
        ADD r1, r1, r3
        ADD r1, r1, r4
        ADD r2, r2, 1
        BLTU r2, r5, main_sum
        SW r1, [fp + -8]

        LI r2, s_size
        CALL put_str
        LI r2, MEM_BUF_SIZE
        CALL put_dec
        LI r2, s_reps
        CALL put_str
        LI r2, MEM_REPS
        CALL put_dec
        LI r2, s_acc
        CALL put_str
        LW r2, [fp + -4]
        CALL put_hex8
        LI r2, s_sum
        CALL put_str
        LW r2, [fp + -8]
        CALL put_hex8
        LI r2, s_newline
        CALL put_str
        CALL write_line
        LI r1, 0
        LEAVE

.data
s_size:    .asciz "memops: size="
s_reps:    .asciz " reps="
s_acc:     .asciz " acc=0x"
s_sum:     .asciz " sum=0x"
s_newline: .asciz "\n"
src:       .space MEM_BUF_SIZE
dst:       .space MEM_BUF_SIZE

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
