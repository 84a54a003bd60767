; matmul: C = A * B for MM_N x MM_N matrices of unsigned words (row-major, textbook i-j-k
; order), repeated MM_REPS times with one element of A bumped before each round; the sum of C
; is folded into a check value.  32-bit multiplies, unit-stride and row-stride loads.
; Prints "matmul: n=N reps=R c_last=0xHHHHHHHH check=0xHHHHHHHH".
.target zr32

.equ MM_N, 200
.equ MM_REPS, 200
.equ MM_SEED, 42
.equ ROW, MM_N * 4              ; bytes in a row
.equ MATRIX, MM_N * MM_N * 4    ; bytes in a matrix

.code
_start:
        CALL main
        MOV r2, r1
        LI r1, 0                ; SYS_EXIT with main's result
        SYS

; multiply(): mat_c = mat_a * mat_b
multiply:
        LI r2, mat_a            ; &A[i][0]
        LI r3, mat_c            ; &C[i][j]
        LI r11, mat_a + MATRIX  ; end of A
        LI r15, mat_b + ROW     ; end of B's first row
multiply_row:
        ADD r14, r2, ROW        ; end of A's row i
        LI r4, mat_b            ; &B[0][j]
multiply_col:
        LI r5, 0                ; sum
        MOV r6, r2              ; &A[i][k]
        MOV r7, r4              ; &B[k][j]
multiply_dot:
        LW r8, [r6]
        LW r9, [r7]
        MUL r8, r8, r9
        ADD r5, r5, r8
        ADD r6, r6, 4
        ADD r7, r7, ROW
        BNE r6, r14, multiply_dot
        SW r5, [r3]
        ADD r3, r3, 4
        ADD r4, r4, 4
        BNE r4, r15, multiply_col
        MOV r2, r14
        BNE r2, r11, multiply_row
        RET

; sum_of_c() -> r1 = sum of all elements of mat_c
sum_of_c:
        LI r1, 0
        LI r2, mat_c            ; &C[i][0]
        LI r5, mat_c + MATRIX
sum_of_c_row:
        ADD r4, r2, ROW         ; end of row i
sum_of_c_col:
        LW r3, [r2]
        ADD r1, r1, r3
        ADD r2, r2, 4
        BNE r2, r4, sum_of_c_col
        BNE r2, r5, sum_of_c_row
        RET

; fill(r2 = matrix, r3 = generator state) -> r1 = generator state; each element takes the next
; x = x * 1664525 + 1013904223 and keeps its bits 31..16
fill:
        MOV r1, r3
        ADD r4, r2, MATRIX
fill_next:
        MUL r1, r1, 1664525
        ADD r1, r1, 1013904223
        SRL r5, r1, 16
        SW r5, [r2]
        ADD r2, r2, 4
        BNE r2, r4, fill_next
        RET

main:
        ENTER 8                 ; [fp-4] = rep, [fp-8] = check
        LI r2, mat_a
        LI r3, MM_SEED
        CALL fill
        LI r2, mat_b
        MOV r3, r1
        CALL fill
        SW r0, [fp + -4]
        SW r0, [fp + -8]
main_rep:
        LW r2, [fp + -4]        ; A[rep % N][(7 * rep) % N] += 1
        REMU r3, r2, MM_N
        MUL r4, r2, 7
        REMU r4, r4, MM_N
        MUL r3, r3, MM_N
        ADD r3, r3, r4
        SHL r3, r3, 2
        LW r5, [r3 + mat_a]
        ADD r5, r5, 1
        SW r5, [r3 + mat_a]
        CALL multiply
        CALL sum_of_c
        LW r2, [fp + -8]        ; check = check * 31 + sum
        MUL r2, r2, 31
        ADD r2, r2, r1
        SW r2, [fp + -8]
        LW r2, [fp + -4]
        ADD r2, r2, 1
        SW r2, [fp + -4]
        LI r3, MM_REPS
        BLTU r2, r3, main_rep

        LI r2, s_n
        CALL put_str
        LI r2, MM_N
        CALL put_dec
        LI r2, s_reps
        CALL put_str
        LI r2, MM_REPS
        CALL put_dec
        LI r2, s_c_last
        CALL put_str
        LW r2, [mat_c + MATRIX - 4]
        CALL put_hex8
        LI r2, s_check
        CALL put_str
        LW r2, [fp + -8]
        CALL put_hex8
        LI r2, s_newline
        CALL put_str
        CALL write_line
        LI r1, 0
        LEAVE

.data
s_n:       .asciz "matmul: n="
s_reps:    .asciz " reps="
s_c_last:  .asciz " c_last=0x"
s_check:   .asciz " check=0x"
s_newline: .asciz "\n"
.align 4
mat_a:     .space MATRIX
mat_b:     .space MATRIX
mat_c:     .space MATRIX

.code

.include "output.s"
