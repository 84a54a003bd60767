; PUSH k; ADD: the ADD pops k, then faults on the slot below it, which lies past
; the end of memory (0x2000).  This program's stack starts at 0x1FD4.
; @options: --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: pair_push_add_at_end.zre: Segmentation fault at 0x00002000 (pc=0x0000100B)
; @stderr: [tuqrun] pair_push_add_at_end.zre: TUQ-VM32, 3 instructions, host X s
.target vm32
.stack 256
.heap 256
    ADJ 11          ; sp = 0x2000
    PUSH 5          ; into 0x1FFC
    ADD
