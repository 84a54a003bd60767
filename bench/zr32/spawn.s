; spawn: runs the child program spawn_child.zre SPAWNS times, one after the other, checking
; each child's exit status; prints "spawned N children" and exits 0, or exits 1 at the first
; child that failed to start or ended with a status other than 0.
.target zr32

.equ SPAWNS, 2000

.code
_start:
        LI r8, 0                ; children run so far
spawn_next:
        LI r1, 7                ; SYS_SPAWN
        LI r2, child_path
        LI r3, 0                ; no arguments
        SYS
        MOV r2, r1              ; the child id (an error result makes SYS_WAIT fail too)
        LI r1, 8                ; SYS_WAIT
        SYS
        BNE r1, r0, spawn_failed
        ADD r8, r8, 1
        LI r3, SPAWNS
        BLTU r8, r3, spawn_next

        LI r1, 1                ; SYS_WRITE
        LI r2, 1
        LI r3, report
        LI r4, report_end - report
        SYS
        LI r1, 0                ; SYS_EXIT 0
        LI r2, 0
        SYS
spawn_failed:
        LI r1, 0                ; SYS_EXIT 1
        LI r2, 1
        SYS

.data
child_path: .asciz "spawn_child.zre"
report:     .ascii "spawned children\n"
report_end:
