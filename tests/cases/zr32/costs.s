; Cycle costs, short and long forms, counted through the statistics line: every instruction's
; cost is in the comment with the running total.  RDCYC sees the count before itself; HALT is
; counted in both totals and exits with r1 (here 0 + 2).
; @options: --turbo --stats
; @exit: 2
; @stderr: [tuqrun] costs.zre: ZR-32, 37 instructions, 101 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
.target zr32

_start:
        RDCYC r9                ;  1   1   r9 = 0
        ADD r2, r0, 5           ;  1   2
        RDCYC r10               ;  1   3   r10 = 2
        ADD.L r2, r0, 5         ;  2   5
        MUL r3, r2, r2          ;  3   8
        DIV r3, r3, r2          ; 12  20
        DIVU.L r3, r3, 1        ; 13  33
        LW r4, [r13]            ;  2  35
        SW r4, [r13]            ;  2  37
        NOP                     ;  2  39
        NOP.L                   ;  3  42
        CLR r4                  ;  2  44
        CPUID r4                ;  1  45
        SXB r4, r4, 0           ;  1  46
        SLTU r4, r4, r2         ;  1  47
        BRA over                ;  2  49   taken
over:   BEQ r2, r0, over        ;  1  50   not taken
        BEQ.L r2, r0, over      ;  2  52   not taken, long
        LI r6, framed           ;  2  54   (a code address needs the long form)
        CALL r6                 ;  3  57
                                ;  framed: ENTER 3, LEAVE 3  -> 63
        JMP.L after_jmp         ;  3  66
after_jmp:
        PUSH r2                 ;  2  68
        POP r4                  ;  2  70
        PUSH 7                  ;  2  72
        LI r6, release          ;  2  74
        CALL r6                 ;  3  77
                                ;  release: RET 4 (3) -> 80
        BCOPY r13, r13, 0       ;  3  83   nothing to copy
        SUB r5, r13, 16         ;  1  84
        BCOPY r5, r13, 5        ;  5  89   two started groups of 4 bytes
        BFILL r5, r0, 8         ;  5  94
        LI r1, 5                ;  1  95
        SYS                     ;  4  99   SYS_STUB5
        ADD r1, r10, r9         ;  1 100
        HALT                    ;  1 101

framed: ENTER 16
        LEAVE
release: RET 4
