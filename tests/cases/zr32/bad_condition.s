; BR with condition code 11 is an illegal instruction.
; @options: --turbo --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: bad_condition.zre: Illegal instruction at 0x00001004 (pc=0x00001004)
; @stderr: [tuqrun] bad_condition.zre: ZR-32, 2 instructions, 1 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
.target zr32
        ADD r2, r0, 1
        .word 0x82C00000        ; BR (32) with 11 in the condition field
