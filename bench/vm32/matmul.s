; matmul: C = A * B for MM_N x MM_N matrices of unsigned words (row-major, textbook i-j-k
; order), repeated MM_REPS times with one element of A bumped before each round; the sum of C
; is folded into a check value.  32-bit multiplies, unit-stride and row-stride loads.
; Prints "matmul: n=N reps=R c_last=0xHHHHHHHH check=0xHHHHHHHH".
.target vm32

.equ MM_N, 200
.equ MM_REPS, 200
.equ MM_SEED, 42
.equ ROW, MM_N * 4              ; bytes in a row
.equ MATRIX, MM_N * MM_N * 4    ; bytes in a matrix

.code
_start:
        CALL main
        PUSH 0                  ; SYS_EXIT with main's result
        PUSHACC
        SYS 2

; multiply(): mat_c = mat_a * mat_b
multiply:
        ENTER 28                ; [fp-4] = &A[i][0], [fp-8] = end of A's row i,
                                ; [fp-12] = &B[0][j], [fp-16] = &C[i][j], [fp-20] = sum,
                                ; [fp-24] = &A[i][k], [fp-28] = &B[k][j]
        LEA -4
        PUSH mat_a
        STOREW
        DROP
        LEA -16
        PUSH mat_c
        STOREW
        DROP
multiply_row:
        LEA -8                  ; end of row i
        LEA -4
        LOADW
        PUSH ROW
        ADD
        STOREW
        DROP
        LEA -12                 ; j = 0
        PUSH mat_b
        STOREW
        DROP
multiply_col:
        LEA -20                 ; sum = 0
        PUSH 0
        STOREW
        DROP
        LEA -24                 ; k = 0
        LEA -4
        LOADW
        STOREW
        DROP
        LEA -28
        LEA -12
        LOADW
        STOREW
        DROP
multiply_dot:
        LEA -20                 ; sum += A[i][k] * B[k][j]
        DUP
        LOADW
        LEA -24
        LOADW
        LOADW
        LEA -28
        LOADW
        LOADW
        MUL
        ADD
        STOREW
        DROP
        LEA -28                 ; next k
        DUP
        LOADW
        PUSH ROW
        ADD
        STOREW
        DROP
        LEA -24
        DUP
        LOADW
        PUSH 4
        ADD
        STOREW
        LEA -8
        LOADW
        SNE
        JNZ multiply_dot
        LEA -16                 ; C[i][j] = sum
        LOADW
        LEA -20
        LOADW
        STOREW
        DROP
        LEA -16                 ; next j
        DUP
        LOADW
        PUSH 4
        ADD
        STOREW
        DROP
        LEA -12
        DUP
        LOADW
        PUSH 4
        ADD
        STOREW
        PUSH mat_b + ROW
        SNE
        JNZ multiply_col
        LEA -4                  ; next i
        LEA -8
        LOADW
        STOREW
        PUSH mat_a + MATRIX
        SNE
        JNZ multiply_row
        LEAVE

; sum_of_c() -> acc = sum of all elements of mat_c
sum_of_c:
        ENTER 12                ; [fp-4] = s, [fp-8] = &C[i][j], [fp-12] = end of row i
        LEA -4
        PUSH 0
        STOREW
        DROP
        LEA -8
        PUSH mat_c
        STOREW
        DROP
sum_of_c_row:
        LEA -12
        LEA -8
        LOADW
        PUSH ROW
        ADD
        STOREW
        DROP
sum_of_c_col:
        LEA -4                  ; s += C[i][j]
        DUP
        LOADW
        LEA -8
        LOADW
        LOADW
        ADD
        STOREW
        DROP
        LEA -8                  ; next j
        DUP
        LOADW
        PUSH 4
        ADD
        STOREW
        LEA -12
        LOADW
        SNE
        JNZ sum_of_c_col
        LEA -8                  ; next i
        LOADW
        PUSH mat_c + MATRIX
        SNE
        JNZ sum_of_c_row
        LEA -4
        LOADW
        POPACC
        LEAVE

; fill(matrix, x) -> acc = generator state after the matrix; each element takes the next
; x = x * 1664525 + 1013904223 and keeps its bits 31..16
fill:
        ENTER 4                 ; [fp-4] = end; matrix at fp+12, x at fp+8
        LEA -4
        LEA 12
        LOADW
        PUSH MATRIX
        ADD
        STOREW
        DROP
fill_next:
        LEA 8                   ; x = x * 1664525 + 1013904223
        LEA 8
        LOADW
        PUSH 1664525
        MUL
        PUSH 1013904223
        ADD
        STOREW
        DROP
        LEA 12                  ; *matrix = x >> 16
        LOADW
        LEA 8
        LOADW
        PUSH 16
        SRL
        STOREW
        DROP
        LEA 12                  ; next element
        DUP
        LOADW
        PUSH 4
        ADD
        STOREW
        LEA -4
        LOADW
        SNE
        JNZ fill_next
        LEA 8
        LOADW
        POPACC
        LEAVE

main:
        ENTER 8                 ; [fp-4] = rep, [fp-8] = check
        PUSH mat_a
        PUSH MM_SEED
        CALL fill
        ADJ 2
        PUSH mat_b
        PUSHACC
        CALL fill
        ADJ 2
        LEA -4
        PUSH 0
        STOREW
        DROP
        LEA -8
        PUSH 0
        STOREW
        DROP
main_rep:
        PUSH mat_a              ; A[rep % N][(7 * rep) % N] += 1 (7 * rep stays below 2^31)
        LEA -4
        LOADW
        PUSH MM_N
        REM
        PUSH ROW
        MUL
        ADD
        LEA -4
        LOADW
        PUSH 7
        MUL
        PUSH MM_N
        REM
        PUSH 4
        MUL
        ADD
        DUP
        LOADW
        PUSH 1
        ADD
        STOREW
        DROP
        CALL multiply
        LEA -8                  ; check = check * 31 + sum_of_c()
        LEA -8
        LOADW
        PUSH 31
        MUL
        CALL sum_of_c
        PUSHACC
        ADD
        STOREW
        DROP
        LEA -4                  ; rep++, while rep < MM_REPS
        DUP
        LOADW
        PUSH 1
        ADD
        STOREW
        PUSH MM_REPS
        SLT
        JNZ main_rep

        PUSH s_n
        CALL put_str
        ADJ 1
        PUSH MM_N
        CALL put_dec
        ADJ 1
        PUSH s_reps
        CALL put_str
        ADJ 1
        PUSH MM_REPS
        CALL put_dec
        ADJ 1
        PUSH s_c_last
        CALL put_str
        ADJ 1
        PUSH mat_c + MATRIX - 4
        LOADW
        CALL put_hex8
        ADJ 1
        PUSH s_check
        CALL put_str
        ADJ 1
        LEA -8
        LOADW
        CALL put_hex8
        ADJ 1
        PUSH s_newline
        CALL put_str
        ADJ 1
        CALL write_line
        PUSH 0
        POPACC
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
