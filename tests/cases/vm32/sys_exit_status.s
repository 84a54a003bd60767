; System calls take the call number deepest and the arguments above it, push their result, and
; the exit call ends the run with its status without pushing anything.
; @options: --stats
; @stdout: hi
; @exit: 7
; @stderr: [tuqrun] sys_exit_status.zre: TUQ-VM32, 10 instructions, host X s
.target vm32
    PUSH 1          ; SYS_WRITE
    PUSH 1          ; standard output
    PUSH text
    PUSH 3
    SYS 4           ; leaves 3, the bytes written
    PUSH 0          ; SYS_EXIT
    SWAP
    PUSH 4
    ADD             ; status 3 + 4
    SYS 2
.data
text: .ascii "hi\n"
