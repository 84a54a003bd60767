; Prints a greeting and exits with status 0, on the stack machine.
; @stdout: Hello, world!
        .target vm32

_start: PUSH    1                       ; SYS_WRITE
        PUSH    1                       ; standard output
        PUSH    message
        PUSH    message_end - message
        SYS     4                       ; the call number and three arguments
        DROP                            ; the number of bytes written
        PUSH    0                       ; SYS_EXIT
        PUSH    0                       ; status 0
        SYS     2

        .data
message:
        .ascii  "Hello, world!\n"
message_end:
