; Every ALU operation, loads and stores of each width, a counted loop and the result registers.
        .target zr32
_start: LI      r6, 0x12345678
        LI      r7, -7
        ADD     r8, r6, r7
        SUB     r8, r8, 3
        RSUB    r8, r8, 100
        MUL     r9, r6, r7
        DIV     r10, r6, r7
        REM     r10, r6, r7
        DIVU    r10, r6, 3
        REMU    r10, r6, 3
        AND     r11, r6, 0xFF
        OR      r11, r11, r7
        XOR     r11, r11, r6
        SHL     r11, r6, 33
        SRA     r11, r7, 2
        SRL     r11, r7, r8 + 1
        SXB     r11, r6, 0x80
        SEQ     r14, r6, r7
        SNE     r14, r6, r7
        SLT     r14, r7, r6
        SLE     r14, r7, r6
        SGT     r14, r7, r6
        SGE     r14, r7, r6
        SLTU    r14, r7, r6
        SGEU    r14, r7, r6
        LI      r2, buffer
        SW      r6, [r2]
        SH      r7, [r2 + 4]
        SB      r6, [r2 + r14 + 7]
        LW      r15, [r2]
        LH      r15, [r2 + 4]
        LHU     r15, [r2 + 4]
        LB      r15, [r2 + 7]
        LBU     r15, [buffer + 7]
        LI      r3, 10
loop:   SUB     r3, r3, 1
        BNE     r3, r0, loop
        BLTU    r7, r6, loop
        BGT     r6, r7, far
far:    CPUID   r4
        RDCYC   r4
        NOP
        CLR     r4
        LI      r1, 3
        HALT

        .data
buffer: .space  16
