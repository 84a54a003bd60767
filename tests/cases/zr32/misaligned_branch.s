; A taken long-form branch to 4097 is counted (3 cycles), then faults with the target as
; both addresses.
; @options: --turbo --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: misaligned_branch.zre: Misaligned pc at 0x00001001 (pc=0x00001001)
; @stderr: [tuqrun] misaligned_branch.zre: ZR-32, 2 instructions, 5 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
.target zr32
        NOP                     ; 2
        BRA.L 4097              ; 3
