; Pairs under a slow clock: the pacing checks fall between the halves of SRL/BNE
; pairs too, and every instruction and cycle is still counted.  40,002 cycles: LI 2 (long form)
; + 10000 x (SUB 1 + SRL 1 + BNE 2) - 1 (the last BNE not taken) + HALT 1.
; @options: --mhz 1 --stats
; @stderr: [tuqrun] pair_paced.zre: ZR-32, 30002 instructions, 40002 cycles = 0.040 s at 1.0 MHz; host X s
.target zr32
        LI r2, 10000
spin:   SUB r2, r2, 1
        SRL r3, r2, 0
        BNE r3, r0, spin
        HALT
