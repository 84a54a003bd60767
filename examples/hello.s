; Prints a greeting and exits with status 0.
; @stdout: Hello, world!
        .target zr32
        .include "zr32/sys.s"

_start: LI      r1, SYS_WRITE
        LI      r2, STDOUT
        LI      r3, message
        LI      r4, message_end - message
        SYS
        LI      r1, SYS_EXIT
        LI      r2, 0           ; status 0
        SYS

        .data
message:
        .ascii  "Hello, world!\n"
message_end:
