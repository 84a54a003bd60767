; SWAP pops b then a and pushes b first: with both slots below the break the fault names the
; upper slot.  Memory ends at 0x2000; this program's stack starts at 0x1FDC.
; @options: --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: swap_both_below.zre: Stack overflow at 0x00001DF4 (pc=0x00001020)
; @stderr: [tuqrun] swap_both_below.zre: TUQ-VM32, 10 instructions, host X s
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
    ADJ -123        ; sp = 0x1DF0: both slots below the break
    SWAP
