; SYS from the CPU's side: a failing call leaves its negative error number in r1 and the run
; goes on; SYS costs 4 cycles, added before the call, and the exit call's SYS is counted.
; @options: --turbo --stats
; @exit: 42
; @stderr: [tuqrun] sys.zre: ZR-32, 5 instructions, 11 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
.target zr32

_start:
        LI r1, 28               ; 1   1   no such call
        SYS                     ; 4   5   r1 = -38
        ADD r2, r1, 80          ; 1   6   the status: -38 + 80 = 42
        LI r1, 0                ; 1   7   SYS_EXIT
        SYS                     ; 4  11
        HALT
