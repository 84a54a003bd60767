; memops: rounds of one block fill and two block copies (aligned, then shifted by two bytes
; between the buffers) over two MEM_BUF_SIZE-byte buffers; a few bytes of each round are
; folded into acc, and all bytes summed at the end.  The copies are the machine's BCOPY; the
; machine has no fill instruction, so memset is a library routine built on BCOPY.
; Offsets stay below 2^31, so the machine's signed remainder gives the unsigned answer.
; Prints "memops: size=S reps=R acc=0xHHHHHHHH sum=0xHHHHHHHH".
.target vm32

.equ MEM_BUF_SIZE, 2097152
.equ MEM_REPS, 2500
.equ FILL_BLOCK, 4096           ; memset fills one block by doubling, then copies it along

.code
_start:
        CALL main
        PUSH 0                  ; SYS_EXIT with main's result
        PUSHACC
        SYS 2

; memset(d, c, n) -> acc = d.  d at fp+16, c at fp+12, n (bytes left) at fp+8.
memset:
        ENTER 4                 ; [fp-4] = p, the next byte to fill
        LEA -4
        LEA 16
        LOADW
        STOREW
        DROP
        LEA 8                   ; short fills go byte by byte
        LOADW
        PUSH FILL_BLOCK
        SLT
        JNZ memset_tail
        LEA 16                  ; d[0] = c, then double the filled prefix to FILL_BLOCK bytes
        LOADW
        LEA 12
        LOADW
        STOREB
        DROP
        LEA 16
        LOADW
        PUSH 1
        ADD
        LEA 16
        LOADW
        BCOPY 1
        DROP
        LEA 16
        LOADW
        PUSH 2
        ADD
        LEA 16
        LOADW
        BCOPY 2
        DROP
        LEA 16
        LOADW
        PUSH 4
        ADD
        LEA 16
        LOADW
        BCOPY 4
        DROP
        LEA 16
        LOADW
        PUSH 8
        ADD
        LEA 16
        LOADW
        BCOPY 8
        DROP
        LEA 16
        LOADW
        PUSH 16
        ADD
        LEA 16
        LOADW
        BCOPY 16
        DROP
        LEA 16
        LOADW
        PUSH 32
        ADD
        LEA 16
        LOADW
        BCOPY 32
        DROP
        LEA 16
        LOADW
        PUSH 64
        ADD
        LEA 16
        LOADW
        BCOPY 64
        DROP
        LEA 16
        LOADW
        PUSH 128
        ADD
        LEA 16
        LOADW
        BCOPY 128
        DROP
        LEA 16
        LOADW
        PUSH 256
        ADD
        LEA 16
        LOADW
        BCOPY 256
        DROP
        LEA 16
        LOADW
        PUSH 512
        ADD
        LEA 16
        LOADW
        BCOPY 512
        DROP
        LEA 16
        LOADW
        PUSH 1024
        ADD
        LEA 16
        LOADW
        BCOPY 1024
        DROP
        LEA 16
        LOADW
        PUSH 2048
        ADD
        LEA 16
        LOADW
        BCOPY 2048
        DROP
        LEA -4                  ; p = d + FILL_BLOCK, n -= FILL_BLOCK
        LEA 16
        LOADW
        PUSH FILL_BLOCK
        ADD
        STOREW
        DROP
        LEA 8
        DUP
        LOADW
        PUSH FILL_BLOCK
        SUB
        STOREW
        DROP
memset_block:
        LEA 8                   ; while n >= FILL_BLOCK: copy the first block to p
        LOADW
        PUSH FILL_BLOCK
        SLT
        JNZ memset_tail
        LEA -4
        LOADW
        LEA 16
        LOADW
        BCOPY FILL_BLOCK
        DROP
        LEA -4
        DUP
        LOADW
        PUSH FILL_BLOCK
        ADD
        STOREW
        DROP
        LEA 8
        DUP
        LOADW
        PUSH FILL_BLOCK
        SUB
        STOREW
        DROP
        JMP memset_block
memset_tail:
        LEA 8                   ; the last n bytes one by one
        LOADW
        JZ memset_done
        LEA -4
        LOADW
        LEA 12
        LOADW
        STOREB
        DROP
        LEA -4
        DUP
        LOADW
        PUSH 1
        ADD
        STOREW
        DROP
        LEA 8
        DUP
        LOADW
        PUSH 1
        SUB
        STOREW
        DROP
        JMP memset_tail
memset_done:
        LEA 16
        LOADW
        POPACC
        LEAVE

main:
        ENTER 16                ; [fp-4] = rep, [fp-8] = acc, [fp-12] = i, [fp-16] = sum
        LEA -4
        PUSH 0
        STOREW
        DROP
        LEA -8
        PUSH 0
        STOREW
        DROP
main_rep:
        PUSH src                ; memset(src, byte(rep * 37 + 1), size)
        LEA -4
        LOADW
        PUSH 37
        MUL
        PUSH 1
        ADD
        PUSH 255
        AND
        PUSH MEM_BUF_SIZE
        CALL memset
        ADJ 3
        PUSH src                ; src[(rep * 40503) % size] = byte(rep)
        LEA -4
        LOADW
        PUSH 40503
        MUL
        PUSH MEM_BUF_SIZE
        REM
        ADD
        LEA -4
        LOADW
        STOREB
        DROP
        PUSH dst                ; memcpy(dst, src, size)
        PUSH src
        BCOPY MEM_BUF_SIZE
        DROP
        PUSH src + 3            ; memcpy(src + 3, dst + 1, size - 3)
        PUSH dst + 1
        BCOPY MEM_BUF_SIZE - 3
        DROP
        LEA -8                  ; acc = acc * 31 + dst[(rep * 7919) % size]
        LEA -8                  ;                + src[(rep * 7919 + 5) % size]
        LOADW
        PUSH 31
        MUL
        PUSH dst
        LEA -4
        LOADW
        PUSH 7919
        MUL
        PUSH MEM_BUF_SIZE
        REM
        ADD
        LOADB
        PUSH 255
        AND
        ADD
        PUSH src
        LEA -4
        LOADW
        PUSH 7919
        MUL
        PUSH 5
        ADD
        PUSH MEM_BUF_SIZE
        REM
        ADD
        LOADB
        PUSH 255
        AND
        ADD
        STOREW
        DROP
        LEA -4                  ; rep++, while rep < MEM_REPS
        DUP
        LOADW
        PUSH 1
        ADD
        STOREW
        PUSH MEM_REPS
        SLT
        JNZ main_rep

        LEA -16                 ; sum = 0
        PUSH 0
        STOREW
        DROP
        LEA -12                 ; i = 0
        PUSH 0
        STOREW
        DROP
main_sum:
        LEA -16                 ; sum += dst[i] + src[i]
        DUP
        LOADW
        PUSH dst
        LEA -12
        LOADW
        ADD
        LOADB
        PUSH 255
        AND
        PUSH src
        LEA -12
        LOADW
        ADD
        LOADB
        PUSH 255
        AND
        ADD
        ADD
        STOREW
        DROP
        LEA -12                 ; i++, while i < size
        DUP
        LOADW
        PUSH 1
        ADD
        STOREW
        PUSH MEM_BUF_SIZE
        SLT
        JNZ main_sum

        PUSH s_size
        CALL put_str
        ADJ 1
        PUSH MEM_BUF_SIZE
        CALL put_dec
        ADJ 1
        PUSH s_reps
        CALL put_str
        ADJ 1
        PUSH MEM_REPS
        CALL put_dec
        ADJ 1
        PUSH s_acc
        CALL put_str
        ADJ 1
        LEA -8
        LOADW
        CALL put_hex8
        ADJ 1
        PUSH s_sum
        CALL put_str
        ADJ 1
        LEA -16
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
s_size:    .asciz "memops: size="
s_reps:    .asciz " reps="
s_acc:     .asciz " acc=0x"
s_sum:     .asciz " sum=0x"
s_newline: .asciz "\n"
src:       .space MEM_BUF_SIZE
dst:       .space MEM_BUF_SIZE

.code

.include "output.s"
