; ls: lists the files of the current directory, one name a line, in the order the host keeps
; them.  Directories are left out.
;   virari ls.zre
.target zr32
.include "zr32/sys.s"
; @file: sub/inner.txt (a directory is left out, and so is what it holds)
; @stdout: ls.zre

_start:
    LI r10, 0           ; index of the next entry
next:
    LI r1, SYS_LISTDIR
    MOV r2, r10
    LI r3, name
    LI r4, 260
    SYS
    BLT r1, r0, done    ; -1: no more entries
    ADD r4, r1, 1
    LI r3, 10
    SB r3, [r1 + name]  ; a newline in place of the name's zero
    LI r1, SYS_WRITE
    LI r2, 1
    LI r3, name
    SYS
    ADD r10, r10, 1
    BRA next
done:
    LI r1, SYS_EXIT
    LI r2, 0
    SYS

.data
name: .space 260
