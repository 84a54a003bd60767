; A hot loop whose frame words (i, sum, odd) live in host registers while it runs, with an
; if/else whose two ways run different numbers of instructions, one three times as often.
; At i = 3000 a store through a pointer rewrites sum and a load through a pointer reads i:
; both reach words held in registers, and both see and leave exactly what the machine's
; memory holds.  The count is the interpreter's, to the instruction.
; @options: --stats
; @stdout: ok
; @stderr: [tuqrun] translated_frame_words.zre: TUQ-VM32, 163809 instructions, host X s
.target vm32
.stack 4096
.heap 4096

_start:
    CALL main
    PUSH 0                  ; SYS_EXIT with main's result
    PUSHACC
    SYS 2

main:
    ENTER 12                ; [fp-4] = i, [fp-8] = sum, [fp-12] = odd
    PUSH sum_at             ; the frame words' addresses, kept where only a load finds them
    LEA -8
    STOREW
    DROP
    PUSH i_at
    LEA -4
    STOREW
    DROP
    LEA -4
    PUSH 0
    STOREW
    DROP
    LEA -8
    PUSH 0
    STOREW
    DROP
    LEA -12
    PUSH 0
    STOREW
    DROP
loop:
    LEA -4                  ; if i % 4 != 0: sum += i, odd++; else sum--
    LOADW
    PUSH 3
    AND
    JZ even
    LEA -8
    DUP
    LOADW
    LEA -4
    LOADW
    ADD
    STOREW
    DROP
    LEA -12
    DUP
    LOADW
    PUSH 1
    ADD
    STOREW
    DROP
    JMP next
even:
    LEA -8
    DUP
    LOADW
    PUSH 1
    SUB
    STOREW
    DROP
next:
    LEA -4                  ; at i = 3000: sum = 1000000 and odd = i, both through pointers
    LOADW
    PUSH 3000
    SEQ
    JZ skip
    PUSH sum_at
    LOADW
    PUSH 1000000
    STOREW
    DROP
    LEA -12
    PUSH i_at
    LOADW
    LOADW
    STOREW
    DROP
skip:
    LEA -4                  ; i++, while i < 5000
    DUP
    LOADW
    PUSH 1
    ADD
    STOREW
    PUSH 5000
    SLT
    JNZ loop
    PUSH 1                  ; status 1: sum wrong
    POPACC
    LEA -8
    LOADW
    PUSH 6999501
    SNE
    JNZ done
    PUSH 2                  ; status 2: odd wrong
    POPACC
    LEA -12
    LOADW
    PUSH 4500
    SNE
    JNZ done
    PUSH 1                  ; SYS_WRITE "ok\n"
    PUSH 1
    PUSH okmsg
    PUSH 3
    SYS 4
    DROP
    PUSH 0
    POPACC
done:
    LEAVE

.data
sum_at: .word 0
i_at:   .word 0
okmsg:  .ascii "ok\n"
