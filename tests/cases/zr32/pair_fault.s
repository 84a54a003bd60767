; The first half of a pair faults as it does alone: an LW past the end of memory, followed by
; the BNE it pairs with, after two rounds that run; the LW is counted, the BNE is not.
; @options: --turbo --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: pair_fault.zre: Segmentation fault at 0x00004000 (pc=0x00001010)
; @stderr: [tuqrun] pair_fault.zre: ZR-32, 10 instructions, 14 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
.target zr32
.stack 4096
.heap 4096                      ; memory size 0x4000
        LI r2, 0x3FF8
        LI r3, 1
loop:
        ADD r2, r2, 4
        LW r4, [r2 + -4]
        BNE r4, r3, loop
        HALT
