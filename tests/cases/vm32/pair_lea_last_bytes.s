; A LEA in the last five bytes of memory (0x1FFB to 0x1FFF): the pc after it is caught by the
; pc test before the next opcode is read, as for any instruction.
; @options: --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: pair_lea_last_bytes.zre: Bad jump at 0x00002000 (pc=0x00002000)
; @stderr: [tuqrun] pair_lea_last_bytes.zre: TUQ-VM32, 8 instructions, host X s
.target vm32
.stack 256
.heap 256
    PUSH 0x1FFB
    PUSH 2          ; LEA
    STOREB
    PUSH 0x1FFC
    PUSH 0x1FFE     ; its operand
    STOREW
    JMP 0x1FFB
