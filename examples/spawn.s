; spawn: runs another guest program with the remaining arguments, waits for it and reports its
; exit status.  The child's arguments travel as one string split at spaces.
;   virari spawn.zre wc.zre notes.txt
.target zr32
.include "zr32/sys.s"
.equ LINE_MAX, 1023
; @aux: wc.s
; @file: notes.txt one two\nthree\n
; @args: wc.zre notes.txt
; @stdout: 2 3 14 notes.txt
; @stdout: wc.zre exited with status 0

_start:
    LW r10, [r13]       ; argc
    LW r11, [r13 + 4]   ; argv
    LI r1, 2
    BLT r10, r1, usage
    LW r7, [r11 + 4]    ; the program to run

    LI r5, line         ; join argv[2..] with single spaces, at most LINE_MAX bytes
    LI r6, line + LINE_MAX
    LI r9, 2
join:
    BGE r9, r10, joined
    SHL r3, r9, 2
    LW r3, [r11 + r3]
    LI r4, line
    BEQ r5, r4, copy_arg
    BGEU r5, r6, joined
    LI r4, ' '
    SB r4, [r5]
    ADD r5, r5, 1
copy_arg:
    LBU r4, [r3]
    BEQ r4, r0, arg_done
    BGEU r5, r6, joined
    SB r4, [r5]
    ADD r5, r5, 1
    ADD r3, r3, 1
    BRA copy_arg
arg_done:
    ADD r9, r9, 1
    BRA join
joined:
    SB r0, [r5]

    LI r1, SYS_SPAWN            ; run it; the id it returns gives back the status
    MOV r2, r7
    LI r3, line
    SYS
    BLT r1, r0, failed
    MOV r2, r1
    LI r1, SYS_WAIT
    SYS
    MOV r8, r1
    LI r2, 1            ; "PROGRAM exited with status N"
    MOV r3, r7
    CALL put_str
    LI r2, 1
    LI r3, exited
    CALL put_str
    MOV r1, r8
    LI r2, 1
    CALL put_dec
    LI r2, 1
    LI r3, newline
    CALL put_str
    LI r1, SYS_EXIT
    LI r2, 0
    SYS

failed:                 ; "spawn: cannot run PROGRAM (error -N)" on standard error
    SUB r8, r0, r1
    LI r2, 2
    LI r3, cannot
    CALL put_str
    LI r2, 2
    MOV r3, r7
    CALL put_str
    LI r2, 2
    LI r3, error
    CALL put_str
    MOV r1, r8
    LI r2, 2
    CALL put_dec
    LI r2, 2
    LI r3, close
    CALL put_str
    LI r1, SYS_EXIT
    LI r2, 1
    SYS

usage:
    LI r2, 2
    LI r3, usage_text
    CALL put_str
    LI r1, SYS_EXIT
    LI r2, 1
    SYS

.include "zr32/print.s"

.data
usage_text: .asciz "usage: spawn PROGRAM [ARGS...]\n"
exited:     .asciz " exited with status "
cannot:     .asciz "spawn: cannot run "
error:      .asciz " (error -"
close:      .asciz ")\n"
newline:    .asciz "\n"
line:       .space LINE_MAX + 1
