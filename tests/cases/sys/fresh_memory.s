; Child of spawn_fresh: run with an argument, it fills everything between the end of its data
; and its stack pointer with ones and exits 0; run without, it exits with the number of words
; there that are not zero (0: its memory came fresh).  Its memory is small enough to be
; kept for the next child whole.
.target zr32
.stack 65536
.heap 65536
_start:
    LW r10, [r13]           ; argc
    LI r4, free_start
    LI r7, 0
    LI r8, 1
    BLTU r8, r10, fill
check:
    BGEU r4, r13, checked
    LW r5, [r4]
    ADD r4, r4, 4
    BEQ r5, r0, check
    ADD r7, r7, 1
    BRA check
checked:
    MOV r1, r7
    HALT
fill:
    LI r6, -1
fill_next:
    SW r6, [r4]
    ADD r4, r4, 4
    BLTU r4, r13, fill_next
    LI r1, 0
    HALT
.data
    .word 1
free_start:
