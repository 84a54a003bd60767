; SYS with a count of 0 faults before it pops anything: the stack pointer sits at the end of
; memory (the stack starts at 0x1FDC for this program's name), where a pop would fault instead.
; @options: --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: sys_count_zero.zre: Bad syscall at 0x00001005 (pc=0x00001007)
; @stderr: [tuqrun] sys_count_zero.zre: TUQ-VM32, 2 instructions, host X s
.target vm32
.stack 256
.heap 256
    ADJ 9           ; sp = 0x2000, the end of memory
    SYS 0
