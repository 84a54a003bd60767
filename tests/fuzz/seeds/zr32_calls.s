; Calls with frames, pushes and pops, block copy and fill, and the system calls of a program.
        .target zr32
_start: PUSH    7
        PUSH    sp + 4
        CALL    twice
        POP     r6
        LI      r2, buffer
        LI      r3, 0x41
        BFILL   r2, r3, 12
        LI      r4, buffer + 4
        BCOPY   r4, r2, 8
        LI      r1, 1               ; SYS_WRITE
        LI      r2, 1
        LI      r3, buffer
        LI      r4, 12
        SYS
        LI      r1, 6               ; SYS_SBRK
        LI      r2, 64
        SYS
        LI      r1, 15              ; SYS_SYSINFO
        LI      r2, buffer
        LI      r3, 16
        SYS
        LI      r1, 0               ; SYS_EXIT
        LI      r2, 5
        SYS

twice:  ENTER   16
        LW      r5, [fp + 8]
        ADD     r5, r5, r5
        SW      r5, [fp - 4]
        JMP     done
done:   LEAVE

        .data
buffer: .space  32
