; LEAVE reads two words at r12: with r12 on the last word of memory it faults at r12.
; @options: --turbo --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: leave_past_end.zre: Segmentation fault at 0x00003FFC (pc=0x00001008)
; @stderr: [tuqrun] leave_past_end.zre: ZR-32, 2 instructions, 2 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
.target zr32
.stack 4096
.heap 4096                      ; memory size 0x4000
        LI r12, 0x3FFC
        LEAVE
