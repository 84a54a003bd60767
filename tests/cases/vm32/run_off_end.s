; An instruction in the last byte of memory (0x1FFF) runs; the pc after it is caught before the
; next one.
; @options: --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: run_off_end.zre: Bad jump at 0x00002000 (pc=0x00002000)
; @stderr: [tuqrun] run_off_end.zre: TUQ-VM32, 5 instructions, host X s
.target vm32
.stack 256
.heap 256
    PUSH 0x1FFF
    PUSH 56             ; PUSHACC
    STOREB
    JMP 0x1FFF
