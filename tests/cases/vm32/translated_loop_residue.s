; A loop whose turns leave the same constants in the words below sp: a load through a pointer
; reads one of them on every turn (the old word on the first, the last turn's after it), and a
; store through the same pointer overwrites it each turn before the loop pushes it again.
; Every read sees what the machine's memory holds; so does the read after the loop, and the
; count is the interpreter's.
; @options: --stats
; @exit: 184
; @stderr: [tuqrun] translated_loop_residue.zre: TUQ-VM32, 9630 instructions, host X s
.target vm32
.stack 4096
.heap 4096

_start:
    ENTER 12                ; [fp-4] = i, [fp-8] = sum, [fp-12] = p
    LEA -12                 ; p = fp - 24: the word 12 bytes below the loop's sp
    LEA -24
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
    PUSH 99                 ; what lies below sp before the first turn
    PUSH 98
    PUSH 97
    DROP
    DROP
    DROP
loop:
    LEA -12                 ; sum += [p]: the last turn's word there, 97 before the first
    LOADW
    LOADW
    LEA -8
    LOADW
    ADD
    LEA -8
    SWAP
    STOREW
    DROP
    LEA -12                 ; [p] = 5, overwritten below by the increment's operand
    LOADW
    PUSH 5
    STOREW
    DROP
    PUSH bytes              ; bytes[i] = i
    LEA -4
    LOADW
    ADD
    LEA -4
    LOADW
    STOREB
    DROP
    LEA -4                  ; i++, while i < 300
    DUP
    LOADW
    PUSH 1
    ADD
    STOREW
    PUSH 300
    SLT
    JNZ loop
    LEA -12                 ; acc = sum + [p] + bytes[299]
    LOADW
    LOADW
    LEA -8
    LOADW
    ADD
    PUSH bytes + 299
    LOADB
    ADD
    POPACC
    HALT

.data
bytes: .space 300
