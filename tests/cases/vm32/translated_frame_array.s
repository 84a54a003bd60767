; A loop whose frame words live in registers while it writes an array in its own frame, between
; its stack words and those frame words: each store lies in the range a computed store is tested
; against, is told apart from them out of line, and goes on.  The result and the count are the
; interpreter's.
; @options: --stats
; @exit: 156
; @stderr: [tuqrun] translated_frame_array.zre: TUQ-VM32, 32027 instructions, host X s
.target vm32
.stack 4096
.heap 4096

_start:
    CALL main
    PUSH 0                  ; SYS_EXIT with main's result
    PUSHACC
    SYS 2

main:
    ENTER 48                ; [fp-4] = i, [fp-8] = sum, [fp-48 .. fp-12] = a[10]
    LEA -4
    PUSH 0
    STOREW
    DROP
    LEA -8
    PUSH 0
    STOREW
    DROP
fill:
    LEA -48                 ; a[i % 10] = a[i % 10] + i
    LEA -4
    LOADW
    PUSH 10
    REM
    PUSH 4
    MUL
    ADD
    DUP
    LOADW
    LEA -4
    LOADW
    ADD
    STOREW
    DROP
    LEA -8                  ; sum += i
    DUP
    LOADW
    LEA -4
    LOADW
    ADD
    STOREW
    DROP
    LEA -4                  ; i++, while i < 1000
    DUP
    LOADW
    PUSH 1
    ADD
    STOREW
    PUSH 1000
    SLT
    JNZ fill
    LEA -48                 ; acc = a[3] - a[7] + sum
    PUSH 12
    ADD
    LOADW
    LEA -48
    PUSH 28
    ADD
    LOADW
    SUB
    LEA -8
    LOADW
    ADD
    POPACC
    LEAVE
