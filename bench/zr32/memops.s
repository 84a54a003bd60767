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

.include "output.s"
