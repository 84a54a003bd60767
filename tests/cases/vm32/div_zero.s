; Division by zero is tested after both pops and names the DIV, with pc past it.
; @options: --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: div_zero.zre: Divide by zero at 0x0000100A (pc=0x0000100B)
; @stderr: [tuqrun] div_zero.zre: TUQ-VM32, 3 instructions, host X s
.target vm32
    PUSH 5
    PUSH 0
    DIV
