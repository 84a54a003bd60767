; A PUSH whose opcode is the last byte of memory (0x1FFF) cannot fetch its operand: the fault
; names the operand's address and the PUSH.
; @options: --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: push_last_byte.zre: Segmentation fault at 0x00002000 (pc=0x00001FFF)
; @stderr: [tuqrun] push_last_byte.zre: TUQ-VM32, 5 instructions, host X s
.target vm32
.stack 256
.heap 256
    PUSH 0x1FFF
    PUSH 1              ; PUSH
    STOREB
    JMP 0x1FFF
