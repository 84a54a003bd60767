; small_writes: writes WRITES pieces of PIECE bytes to small_writes.out, one SYS_WRITE each, and
; closes it; prints "wrote small pieces" and exits 0, or exits 1 at the first call that fails.
; The cost of getting guest file data safely to the host, per write.
.target zr32

.equ WRITES, 1000000
.equ PIECE, 16

.code
_start:
        LI r1, 3                ; SYS_OPEN for writing
        LI r2, out_path
        LI r3, 1
        SYS
        BLT r1, r0, failed
        MOV r9, r1              ; the descriptor
        LI r8, 0                ; pieces written so far
write_next:
        LI r1, 1                ; SYS_WRITE
        MOV r2, r9
        LI r3, piece
        LI r4, PIECE
        SYS
        LI r4, PIECE
        BNE r1, r4, failed
        ADD r8, r8, 1
        LI r3, WRITES
        BLTU r8, r3, write_next

        LI r1, 4                ; SYS_CLOSE
        MOV r2, r9
        SYS
        BNE r1, r0, failed
        LI r1, 1                ; SYS_WRITE
        LI r2, 1
        LI r3, report
        LI r4, report_end - report
        SYS
        LI r1, 0                ; SYS_EXIT 0
        LI r2, 0
        SYS
failed:
        LI r1, 0                ; SYS_EXIT 1
        LI r2, 1
        SYS

.data
out_path:   .asciz "small_writes.out"
piece:      .ascii "0123456789abcde\n"
report:     .ascii "wrote small pieces\n"
report_end:
