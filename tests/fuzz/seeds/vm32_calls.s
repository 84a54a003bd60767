; Calls through frames, an indirect call, a block copy, stack adjustment and system calls.
        .target vm32
_start: PUSH    20
        CALL    twice
        ADJ     1
        PUSHACC
        PUSH    twice
        CALLI
        ADJ     1
        PUSH    buffer + 4
        PUSH    buffer
        BCOPY   8
        DROP
        PUSH    1               ; SYS_WRITE
        PUSH    1
        PUSH    buffer
        PUSH    12
        SYS     4
        DROP
        PUSH    6               ; SYS_SBRK
        PUSH    64
        SYS     2
        DROP
        PUSH    15              ; SYS_SYSINFO
        PUSH    buffer
        PUSH    16
        SYS     3
        JZ      done
        PUSH    0               ; SYS_EXIT
        PUSH    5
        SYS     2
done:   HALT

twice:  ENTER   8
        LEA     8
        LOADW
        DUP
        ADD
        LEA     -4
        SWAP
        STOREW
        POPACC
        LEAVE

        .data
buffer: .ascii  "0123456789abcdef"
