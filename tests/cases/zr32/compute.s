; Arithmetic, logic, shifts, comparisons, SXB, CPUID, CLR, r0 and every branch condition, as a
; table: each row names a routine that computes r4 from r2 and r3, the two inputs and the
; expected r4.  A wrong row ends the run with its row number as the status.
; @stdout: ok
.target zr32

_start:
        ; First past the translator's warm-up, so that what follows runs as translated code.
        LI r6, 2100
warm_up:
        SUB r6, r6, 1
        BNE r6, r0, warm_up
        LI r10, table
        LI r8, 1                ; row number
next_row:
        LW r11, [r10]
        BEQ r11, r0, all_ok
        LW r2, [r10 + 4]
        LW r3, [r10 + 8]
        CALL r11
        LW r7, [r10 + 12]
        BNE r4, r7, fail
        ADD r10, r10, 16
        ADD r8, r8, 1
        BRA next_row
all_ok:
        LI r1, 1                ; SYS_WRITE
        LI r2, 1
        LI r3, ok_text
        LI r4, 3
        SYS
        LI r1, 0                ; SYS_EXIT 0
        LI r2, 0
        SYS
fail:
        LI r1, 0                ; SYS_EXIT with the row number
        MOV r2, r8
        SYS

f_add:  ADD r4, r2, r3
        RET
f_sub:  SUB r4, r2, r3
        RET
f_rsub: RSUB r4, r2, r3
        RET
f_mul:  MUL r4, r2, r3
        RET
f_div:  DIV r4, r2, r3
        RET
f_rem:  REM r4, r2, r3
        RET
f_divu: DIVU r4, r2, r3
        RET
f_remu: REMU r4, r2, r3
        RET
f_and:  AND r4, r2, r3
        RET
f_or:   OR r4, r2, r3
        RET
f_xor:  XOR r4, r2, r3
        RET
f_shl:  SHL r4, r2, r3
        RET
f_sra:  SRA r4, r2, r3
        RET
f_srl:  SRL r4, r2, r3
        RET
f_sxb:  SXB r4, r2, r3          ; of S = r2 + r3
        RET
f_seq:  SEQ r4, r2, r3
        RET
f_sne:  SNE r4, r2, r3
        RET
f_slt:  SLT r4, r2, r3
        RET
f_sle:  SLE r4, r2, r3
        RET
f_sgt:  SGT r4, r2, r3
        RET
f_sge:  SGE r4, r2, r3
        RET
f_sltu: SLTU r4, r2, r3
        RET
f_sgeu: SGEU r4, r2, r3
        RET
f_cpuid: CPUID r4
        RET
f_clr:  MOV r4, r2
        CLR r4
        RET
f_r0:   ADD r0, r2, r3          ; discarded: r0 still reads 0
        ADD r4, r0, r0
        RET
f_imm_min: ADD r4, r2, -4096    ; short form, smallest immediate
        RET
f_imm_long: ADD r4, r2, 0x12345678
        RET
f_and_zero: AND r4, r2, 0      ; an immediate 0 is an operand like any other
        RET
f_and_zero_in_place: MOV r4, r2
        AND r4, r4, 0
        RET
f_or_zero: OR r4, r2, 0
        RET
f_and_long: AND r4, r2, 0x24242424
        RET
f_reg_plus: ADD r4, r2, r3 + 5
        RET
f_reg_minus: SUB r4, r2, r3 - 1
        RET

; Branch routines: r4 = 1 when taken.
taken:  LI r4, 1
        RET
f_bra:  CLR r4
        BRA taken
        RET
f_beq:  CLR r4
        BEQ r2, r3, taken
        RET
f_bne:  CLR r4
        BNE r2, r3, taken
        RET
f_blt:  CLR r4
        BLT r2, r3, taken
        RET
f_bge:  CLR r4
        BGE r2, r3, taken
        RET
f_ble:  CLR r4
        BLE r2, r3, taken
        RET
f_bgt:  CLR r4
        BGT r2, r3, taken
        RET
f_bltu: CLR r4
        BLTU r2, r3, taken
        RET
f_bgeu: CLR r4
        BGEU r2, r3, taken
        RET
f_bleu: CLR r4
        BLEU r2, r3, taken
        RET
f_bgtu: CLR r4
        BGTU r2, r3, taken
        RET
f_beq_long: CLR r4
        BEQ.L r2, r3, taken     ; absolute target in the second word
        RET

.data
ok_text: .ascii "ok\n"
.align 4
table:
        ;     routine     r2          r3          expected r4
        .word f_add,      0xFFFFFFFF, 1,          0           ; wraps
        .word f_sub,      0,          1,          0xFFFFFFFF
        .word f_rsub,     10,         3,          -7
        .word f_mul,      0x10000,    0x10000,    0           ; low 32 bits
        .word f_mul,      -3,         5,          -15
        .word f_div,      0x80000000, -1,         0x80000000
        .word f_div,      -7,         2,          -3          ; toward zero
        .word f_div,      7,          -2,         -3
        .word f_rem,      0x80000000, -1,         0
        .word f_rem,      -7,         2,          -1          ; sign of the dividend
        .word f_rem,      7,          -2,         1
        .word f_divu,     0xFFFFFFFF, 2,          0x7FFFFFFF
        .word f_remu,     0xFFFFFFFF, 10,         5
        .word f_and,      0xF0F0,     0xFF00,     0xF000
        .word f_or,       0xF0F0,     0xFF00,     0xFFF0
        .word f_xor,      0xF0F0,     0xFF00,     0x0FF0
        .word f_shl,      1,          31,         0x80000000
        .word f_shl,      1,          32,         1           ; counts use their low 5 bits
        .word f_shl,      1,          33,         2
        .word f_sra,      0x80000000, 32,         0x80000000
        .word f_sra,      0x80000000, 33,         0xC0000000
        .word f_srl,      0x80000000, 33,         0x40000000
        .word f_srl,      0x80000000, 31,         1
        .word f_sxb,      0x17F,      0,          0x7F
        .word f_sxb,      0x80,       0,          0xFFFFFF80
        .word f_sxb,      0x7F,       1,          0xFFFFFF80
        .word f_seq,      5,          5,          1
        .word f_seq,      5,          6,          0
        .word f_sne,      5,          5,          0
        .word f_slt,      -1,         1,          1
        .word f_sltu,     -1,         1,          0
        .word f_sle,      1,          1,          1
        .word f_sle,      2,          -1,         0
        .word f_sgt,      1,          -1,         1
        .word f_sge,      -1,         1,          0
        .word f_sgeu,     -1,         1,          1
        .word f_cpuid,    0,          0,          0x3233525A
        .word f_clr,      9,          0,          0
        .word f_r0,       5,          6,          0
        .word f_imm_min,  0,          0,          0xFFFFF000
        .word f_imm_long, 1,          0,          0x12345679
        .word f_and_zero, 0x2FE4,     0,          0
        .word f_and_zero_in_place, -1, 0,         0
        .word f_or_zero,  0x2FE4,     0,          0x2FE4
        .word f_and_long, 0x10C0,     0,          0
        .word f_and_long, -1,         0,          0x24242424
        .word f_reg_plus, 1,          2,          8
        .word f_reg_minus, 10,        3,          8
        .word f_bra,      0,          0,          1
        .word f_beq,      3,          3,          1
        .word f_beq,      3,          4,          0
        .word f_bne,      3,          3,          0
        .word f_blt,      -1,         1,          1
        .word f_bltu,     -1,         1,          0
        .word f_bge,      1,          1,          1
        .word f_bge,      -1,         1,          0
        .word f_ble,      2,          1,          0
        .word f_ble,      -2,         1,          1
        .word f_bgt,      2,          1,          1
        .word f_bgt,      -2,         1,          0
        .word f_bgeu,     1,          -1,         0
        .word f_bleu,     1,          -1,         1
        .word f_bgtu,     -1,         1,          1
        .word f_bgtu,     1,          1,          0
        .word f_beq_long, 7,          7,          1
        .word 0
