; Loop kernels as a compiler emits them: a byte fill, a strided byte store, a dot product through
; two stepped pointers, and an array in the frame between the stack words and the loop's
; frame words.  Small counts: the engine targets stop a run at a budget of instructions.
        .target vm32
_start: CALL    kernels
        PUSH    0
        PUSHACC
        SYS     2

kernels:
        ENTER   48              ; [fp-4] = i, [fp-8] = p, [fp-12] = q, [fp-16] = sum, a[8] below
        LEA     -4
        PUSH    0
        STOREW
        DROP
fill:   PUSH    bytes           ; bytes[i] = 1, while i < 40
        LEA     -4
        LOADW
        ADD
        PUSH    1
        STOREB
        DROP
        LEA     -4
        DUP
        LOADW
        PUSH    1
        ADD
        STOREW
        PUSH    40
        SLT
        JNZ     fill
        LEA     -4              ; k = 3; bytes[k] = 0 while k < 40, k += 5
        PUSH    3
        STOREW
        DROP
strike: PUSH    bytes
        LEA     -4
        LOADW
        ADD
        PUSH    0
        STOREB
        DROP
        LEA     -4
        DUP
        LOADW
        PUSH    5
        ADD
        STOREW
        PUSH    40
        SLT
        JNZ     strike
        LEA     -8              ; p = bytes, q = bytes + 8, sum = 0
        PUSH    bytes
        STOREW
        DROP
        LEA     -12
        PUSH    bytes + 8
        STOREW
        DROP
        LEA     -16
        PUSH    0
        STOREW
        DROP
dot:    LEA     -16             ; sum += *p * *q; p += 4; q += 4, while p != bytes + 24
        DUP
        LOADW
        LEA     -8
        LOADW
        LOADW
        LEA     -12
        LOADW
        LOADW
        MUL
        ADD
        STOREW
        DROP
        LEA     -12
        DUP
        LOADW
        PUSH    4
        ADD
        STOREW
        DROP
        LEA     -8
        DUP
        LOADW
        PUSH    4
        ADD
        STOREW
        PUSH    bytes + 24
        SNE
        JNZ     dot
        LEA     -4              ; a[i % 8] += sum, while i < 60
        PUSH    0
        STOREW
        DROP
frame:  LEA     -48
        LEA     -4
        LOADW
        PUSH    7
        AND
        PUSH    4
        MUL
        ADD
        DUP
        LOADW
        LEA     -16
        LOADW
        ADD
        STOREW
        DROP
        LEA     -4
        DUP
        LOADW
        PUSH    1
        ADD
        STOREW
        PUSH    60
        SLT
        JNZ     frame
        LEA     -44
        LOADW
        LEA     -16
        LOADW
        ADD
        POPACC
        LEAVE

        .data
bytes:  .space  40
