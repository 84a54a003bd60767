; Child of spawn: prints each of its arguments in brackets on a line, exits with their count.
.target zr32
_start:
    LW r10, [r13]       ; argc
    LW r11, [r13 + 4]   ; the pointer array
    LI r12, 0
next:
    BGE r12, r10, done
    SHL r5, r12, 2
    LW r5, [r11 + r5]   ; the argument's address
    MOV r4, r5
length:
    LBU r3, [r4]
    ADD r4, r4, 1
    BNE r3, r0, length
    SUB r6, r4, r5
    SUB r6, r6, 1       ; its length
    LI r1, 1
    LI r2, 1
    LI r3, open_bracket
    LI r4, 1
    SYS
    LI r1, 1
    LI r2, 1
    MOV r3, r5
    MOV r4, r6
    SYS
    LI r1, 1
    LI r2, 1
    LI r3, close_bracket
    LI r4, 2
    SYS
    ADD r12, r12, 1
    BRA next
done:
    LI r1, 0
    MOV r2, r10
    SYS
.data
open_bracket:  .ascii "["
close_bracket: .ascii "]\n"
