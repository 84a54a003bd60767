; A STOREW that rewrites the very next opcode: the DROP that followed it becomes HALT before it
; is read, so the run ends with acc = 42 and the STOREW and HALT counted.
; @options: --stats
; @exit: 42
; @stderr: [tuqrun] pair_storew_rewrites_partner.zre: TUQ-VM32, 6 instructions, host X s
.target vm32
.stack 256
.heap 256
    PUSH 42
    POPACC
    PUSH next
    PUSH 0          ; HALT and three more zero bytes
    STOREW
next:
    DROP
    PUSH 7
    POPACC
    HALT
