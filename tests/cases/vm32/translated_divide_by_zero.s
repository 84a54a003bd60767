; A division by zero deep in a hot loop, long after the loop was translated: the report names
; the DIV with pc past it, and the count includes the DIV and nothing after it.
; @options: --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: translated_divide_by_zero.zre: Divide by zero at 0x00001012 (pc=0x00001013)
; @stderr: [tuqrun] translated_divide_by_zero.zre: TUQ-VM32, 22107 instructions, host X s
.target vm32
    PUSH 2000
    POPACC
pass:                       ; acc - 1 + 1000 / (acc - 300) - 1000 / (acc - 300), down to 300
    PUSH 1000
    PUSHACC
    PUSH 300
    SUB
    DIV
    DUP
    SUB
    PUSHACC
    ADD
    PUSH 1
    SUB
    POPACC
    JMP pass
