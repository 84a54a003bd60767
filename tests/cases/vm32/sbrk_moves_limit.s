; The break is read afresh at every push: the SBRK that moves it to the stack pointer makes its
; own result push fault.  Memory ends at 0x2000; this program's stack starts at 0x1FD8.
; @options: --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: sbrk_moves_limit.zre: Stack overflow at 0x00001E8C (pc=0x0000101E)
; @stderr: [tuqrun] sbrk_moves_limit.zre: TUQ-VM32, 8 instructions, host X s
.target vm32
.stack 256
.heap 256
    ADJ -82         ; sp = 0x1E90
    PUSH 6          ; SBRK by 0x1E90 minus the current break
    PUSH 0x1E90
    PUSH 6
    PUSH 0
    SYS 2
    SUB
    SYS 2           ; brk = 0x1E90 = sp: the result does not fit
