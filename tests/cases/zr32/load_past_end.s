; The last word of memory loads; a halfword at its last byte faults at that byte.
; @options: --turbo --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: load_past_end.zre: Segmentation fault at 0x00003FFF (pc=0x00001008)
; @stderr: [tuqrun] load_past_end.zre: ZR-32, 2 instructions, 3 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
.target zr32
.stack 4096
.heap 4096                      ; memory size 0x4000
        LW r2, [0x3FFC]
        LH r2, [0x3FFF]
