; Prints a greeting and exits with status 0, on the stack machine.
; @stdout: Hello, world!
        .target vm32
        .include "vm32/sys.s"

_start: PUSH    SYS_WRITE
        PUSH    STDOUT
        PUSH    message
        PUSH    message_end - message
        SYS     4                       ; the call number and three arguments
        DROP                            ; the number of bytes written
        PUSH    SYS_EXIT
        PUSH    0                       ; status 0
        SYS     2

        .data
message:
        .ascii  "Hello, world!\n"
message_end:
