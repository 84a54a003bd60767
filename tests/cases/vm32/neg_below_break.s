; A word below the break can be popped but not replaced: NEG faults at its push, at the slot it
; read.  Memory ends at 0x2000; this program's stack starts at 0x1FDC.
; @options: --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: neg_below_break.zre: Stack overflow at 0x00001DF0 (pc=0x00001020)
; @stderr: [tuqrun] neg_below_break.zre: TUQ-VM32, 10 instructions, host X s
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
    ADJ -123        ; sp = 0x1DF0, below the break, moved without a test
    NEG
