; hello: writes one line and exits; the smallest useful run, for start-up time.
.target zr32

.code
_start:
        LI r1, 1                ; SYS_WRITE
        LI r2, 1                ; standard output
        LI r3, greeting
        LI r4, greeting_end - greeting
        SYS
        LI r1, 0                ; SYS_EXIT
        LI r2, 0
        SYS

.data
greeting:     .ascii "hello\n"
greeting_end:
