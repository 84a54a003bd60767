; LEAVE before any ENTER pops fp from address 0; the fault names the LEAVE itself.
; @options: --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: leave_fp_zero.zre: Segmentation fault at 0x00000000 (pc=0x00001000)
; @stderr: [tuqrun] leave_fp_zero.zre: TUQ-VM32, 1 instructions, host X s
.target vm32
    LEAVE
