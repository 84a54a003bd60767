; ENTER pushes fp first (at 0x1FD4, this program's stack starting at 0x1FD8), then reserves its
; bytes and tests only the new sp against the break.
; @options: --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: enter_past_break.zre: Stack overflow at 0x00001DD4 (pc=0x0000101F)
; @stderr: [tuqrun] enter_past_break.zre: TUQ-VM32, 9 instructions, host X s
.target vm32
.stack 256
.heap 256
    ; brk = 0x1E00: SBRK by 0x1E00 minus the current break
    PUSH 6
    PUSH 0x1E00
    PUSH 6
    PUSH 0
    SYS 2
    SUB
    SYS 2
    DROP
    ENTER 0x200
