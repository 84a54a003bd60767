; Conditional branches forward over a few instructions, taken and not taken, and over one
; instruction that only computes a register: the registers they leave and the cycles RDCYC
; reads after them, in a loop of 100 turns; then a fault inside a stretch a branch did not
; skip, counted exactly.  A wrong value ends the run with its check's number as the status.
; @options: --turbo --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: skips.zre: Segmentation fault at 0x00000000 (pc=0x000010E8)
; @stderr: [tuqrun] skips.zre: ZR-32, 4605 instructions, 5504 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
.target zr32

_start:
        LI r8, 100              ; turns left
turn:
        LI r2, 5                ;  1   1
        CLR r3                  ;  2   3
        RDCYC r9                ;  1   4   r9 = start + 3
        BEQ r2, r0, skip1       ;  1   5   not taken
        ADD r3, r3, 1           ;  1   6
        NOP                     ;  2   8
        ADD r3, r3, 2           ;  1   9   r3 = 3
skip1:  RDCYC r10               ;  1  10   r10 = r9 + 6
        BNE r2, r0, skip2       ;  2  12   taken over three
        ADD r3, r3, 100
        NOP.L
        MUL r3, r3, r3
skip2:  RDCYC r11               ;  1  13   r11 = r9 + 9
        AND r4, r2, 1           ;  1  14   r4 = 1
        BNE r4, r0, sel1        ;  2  16   taken over one ALU instruction
        XOR r3, r3, 0x40
sel1:   BEQ r4, r0, sel2        ;  1  17   not taken: the NOP runs
        NOP                     ;  2  19
sel2:   BNE r4, r0, sel3        ;  2  21   taken over a NOP
        NOP
sel3:   RDCYC r12               ;  1  22   r12 = r9 + 18
        BNE r2, r0, sel4        ;  2  24   taken over a CLR of the register it reads
        CLR r2
sel4:   BEQ r4, r0, sel5        ;  1  25   not taken: the ADD runs
        ADD r3, r3, 0x10        ;  1  26   r3 = 0x13
sel5:   BLTU r4, r2, sel6       ;  2  28   taken over a compare into a register it reads
        SLT r4, r2, r4
sel6:   RDCYC r14               ;  1  29   r14 = r9 + 25

        LI r1, 1                ; check 1: r3
        LI r5, 0x13
        BNE r3, r5, fail
        LI r1, 2                ; check 2: r2 and r4 as they were
        ADD r5, r2, r4
        LI r6, 6
        BNE r5, r6, fail
        LI r1, 3                ; check 3..6: the cycles RDCYC saw
        SUB r5, r10, r9
        LI r6, 6
        BNE r5, r6, fail
        LI r1, 4
        SUB r5, r11, r9
        LI r6, 9
        BNE r5, r6, fail
        LI r1, 5
        SUB r5, r12, r9
        LI r6, 18
        BNE r5, r6, fail
        LI r1, 6
        SUB r5, r14, r9
        LI r6, 25
        BNE r5, r6, fail
        SUB r8, r8, 1
        BNE r8, r0, turn

        CLR r6
        BNE r6, r0, over        ; not taken: the load faults, counted with what ran before it
        ADD r6, r6, 1
        LW r7, [r0]
over:   HALT
fail:   HALT
