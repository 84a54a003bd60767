; With --mhz 100 the line shows the clock and cycles / 10^8 as the guest seconds.
; 1,000,001 cycles: LI 2 + 333333 x (SUB 1 + BNE 2) - 1 (last BNE not taken) + HALT 1.
; @options: --mhz 100 --stats
; @stderr: [tuqrun] clock_mhz.zre: ZR-32, 666668 instructions, 1000001 cycles = 0.010 s at 100.0 MHz; host X s
.target zr32
        LI r2, 333333
spin:   SUB r2, r2, 1
        BNE r2, r0, spin
        HALT
