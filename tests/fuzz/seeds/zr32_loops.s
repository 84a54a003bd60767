; Array loops the translator runs without per-access checks: a pointer and an index walking up
; and down, a step in a register, a branch over one instruction, a word at a fixed address, a
; division in the loop, a store walking towards the code, a recursive function; mutations move
; the steps, bounds and addresses into and out of range.
        .target zr32
_start: LI      r2, buf
        LI      r4, buf + 64
        LI      r5, 3
up:     SW      r5, [r2]
        ADD     r5, r5, 7
        ADD     r2, r2, 4
        BNE     r2, r4, up
        LI      r2, buf
        CLR     r3
        LI      r4, 64
        CLR     r1
index:  LBU     r6, [r2 + r3]
        BEQ     r6, r0, skip
        ADD     r1, r1, r6
skip:   ADD     r3, r3, 1
        BLTU    r3, r4, index
        LI      r7, 5
        MOV     r6, r7
stride: SB      r0, [r2 + r6]
        ADD     r6, r6, r7
        BLTU    r6, r4, stride
        LI      r3, 16
down:   SUB     r3, r3, 1
        LH      r6, [r2 + r3 + 2]
        ADD     r8, r3, 1
        DIVU    r6, r6, r8
        SW      r6, [counter]
        BNE     r3, r0, down
        LI      r2, buf + 8
        LI      r3, 4
toward: SW      r5, [r2]
        SUB     r2, r2, 4
        SUB     r3, r3, 1
        BNE     r3, r0, toward
        LI      r2, 6
        CALL    sum
        MOV     r2, r1
        LI      r1, 0           ; SYS_EXIT
        SYS
sum:    ENTER   4
        SW      r2, [fp + -4]
        CLR     r1
        BEQ     r2, r0, done
        SUB     r2, r2, 1
        CALL    sum
        LW      r2, [fp + -4]
        ADD     r1, r1, r2
done:   LEAVE
        .data
counter: .word  0
buf:    .space  72
