; Child program of nested_run: moves its own break and frame, prints a line, then faults.
.target vm32
    PUSH 6              ; SYS_SBRK by 64
    PUSH 64
    SYS 2
    DROP
    ENTER 16
    PUSH 1              ; SYS_WRITE
    PUSH 1
    PUSH text
    PUSH 6
    SYS 4
    DROP
    PUSH 1
    PUSH 0
    DIV                 ; at 0x1033: the child ends with status 139
.data
text: .ascii "child\n"
