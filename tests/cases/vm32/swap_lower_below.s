; SWAP with only the lower slot below the break: the upper slot is written, the second push
; faults at the lower one.  Memory ends at 0x2000; this program's stack starts at 0x1FD8.
; @options: --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: swap_lower_below.zre: Stack overflow at 0x00001DFC (pc=0x00001020)
; @stderr: [tuqrun] swap_lower_below.zre: TUQ-VM32, 10 instructions, host X s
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
    ADJ -119        ; sp = 0x1DFC, one slot below the break
    SWAP
