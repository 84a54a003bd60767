; The two-operand group, the unary operations, loads and stores, and a counted loop.
        .target vm32
_start: PUSH    0x12345678
        PUSH    -7
        ADD
        PUSH    3
        SUB
        PUSH    -7
        MUL
        PUSH    5
        DIV
        PUSH    9
        REM
        PUSH    0xFF
        AND
        PUSH    0x100
        OR
        PUSH    0x55
        XOR
        PUSH    33
        SHL
        PUSH    2
        SRA
        PUSH    1
        SRL
        DUP
        PUSH    7
        SEQ
        DROP
        PUSH    7
        SNE
        PUSH    7
        SLT
        PUSH    1
        SLE
        PUSH    0
        SGT
        PUSH    0
        SGE
        NEG
        NOT
        LNOT
        SXB
        DROP
        PUSH    buffer
        PUSH    0x1234
        STOREW
        DROP
        PUSH    buffer + 5
        PUSH    -1
        STOREB
        DROP
        PUSH    buffer
        LOADW
        PUSH    buffer + 5
        LOADB
        SWAP
        DROP
        POPACC
        PUSH    10
loop:   PUSH    1
        SUB
        DUP
        JNZ     loop
        DROP
        PUSHACC
        POPACC
        HALT

        .data
buffer: .space  16
