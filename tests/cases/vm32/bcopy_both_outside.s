; With both ranges outside memory BCOPY names the destination.
; @options: --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: bcopy_both_outside.zre: Segmentation fault at 0x00000010 (pc=0x0000100F)
; @stderr: [tuqrun] bcopy_both_outside.zre: TUQ-VM32, 3 instructions, host X s
.target vm32
    PUSH 0x10           ; destination
    PUSH 0xFFFFFFF0     ; source
    BCOPY 4
