; A pop reads inside memory only: RET with r13 at the end of memory faults at r13.
; @options: --turbo --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: pop_past_end.zre: Segmentation fault at 0x00004000 (pc=0x00001008)
; @stderr: [tuqrun] pop_past_end.zre: ZR-32, 2 instructions, 2 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
.target zr32
.stack 4096
.heap 4096                      ; memory size 0x4000
        LI r13, 0x4000
        RET
