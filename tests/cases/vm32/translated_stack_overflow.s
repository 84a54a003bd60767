; Endless recursion that reaches the break inside translated code: the frame that no longer
; fits is reported by the push that meets the break, with the count of every instruction
; before it and the faulting one.
; @options: --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: translated_stack_overflow.zre: Stack overflow at 0x0000102C (pc=0x0000100F)
; @stderr: [tuqrun] translated_stack_overflow.zre: TUQ-VM32, 27811 instructions, host X s
.target vm32
.stack 65536
.heap 256
    PUSH 0
down:
    ENTER 8
    LEA -4
    LEA 8
    LOADW
    PUSH 1
    ADD
    STOREW
    CALL down
