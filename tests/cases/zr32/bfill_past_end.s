; BFILL up to the last byte of memory works; one byte more faults at the destination.
; @options: --turbo --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: bfill_past_end.zre: Segmentation fault at 0x00003FFC (pc=0x0000100C)
; @stderr: [tuqrun] bfill_past_end.zre: ZR-32, 3 instructions, 6 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
.target zr32
.stack 4096
.heap 4096                      ; memory size 0x4000
        LI r2, 0x3FFC           ; long: 2
        BFILL r2, r0, 4         ; 1 + 2 + 1
        BFILL r2, r0, 5
