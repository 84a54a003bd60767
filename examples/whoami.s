; whoami
; Prints the line the runner gives about its host: "A.B.C.D - - - - host:NAME".
.target zr32
.include "zr32/sys.s"

.equ LINE_SIZE, 256

_start:
    LI r1, SYS_HOSTINFO
    LI r2, line
    LI r3, LINE_SIZE
    SYS
    BLT r1, r0, failed
    LI r4, line                 ; a newline after the text (the zero byte's place)
    ADD r4, r4, r1
    LI r3, 10
    SB r3, [r4]
    ADD r4, r1, 1
    LI r1, SYS_WRITE
    LI r2, 1
    LI r3, line
    SYS
    LI r1, SYS_EXIT
    LI r2, 0
    SYS
failed:
    LI r1, SYS_EXIT
    LI r2, 1
    SYS

.data
line: .space LINE_SIZE
