; paced: spends exactly 25,000,000 cycles, one second at the rated 25 MHz, in a counted loop
; that makes no system call, then exits with status 0.
;   LI (long) 2 + LOOPS * SUB 1 + (LOOPS - 1) * taken BNE 2 + last BNE 1
;   + LI 1 + LI 1 + SYS 4  =  3 * LOOPS + 7 cycles
.target zr32

.equ LOOPS, 8333331

.code
_start:
        LI.L r2, LOOPS
spin:
        SUB r2, r2, 1
        BNE r2, r0, spin
        LI r1, 0                ; SYS_EXIT
        LI r2, 0                ; status 0
        SYS
