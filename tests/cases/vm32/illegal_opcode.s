; An unassigned opcode faults at itself and is counted.
; @options: --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: illegal_opcode.zre: Illegal instruction at 0x00001005 (pc=0x00001005)
; @stderr: [tuqrun] illegal_opcode.zre: TUQ-VM32, 2 instructions, host X s
.target vm32
    PUSH 1
    .byte 3
