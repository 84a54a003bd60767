; The stack limit is the break as it stands: after SYS_SBRK moves it up 16 bytes, a push may
; land exactly on the new break, and one byte lower is a stack overflow.  The old break is
; 0x1020, just after this code.
; @options: --turbo --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: sbrk_stack.zre: Stack overflow at 0x0000102F (pc=0x00001018)
; @stderr: [tuqrun] sbrk_stack.zre: ZR-32, 7 instructions, 10 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
.target zr32
        LI r1, 6                ; SYS_SBRK                        1
        LI r2, 16               ;                                 1
        SYS                     ; r1 = the old break, 0x1020      4
        ADD r13, r1, 20         ;                                 1
        PUSH r0                 ; onto the new break, 0x1030      2
        ADD r13, r1, 19         ;                                 1
        PUSH r0                 ; 0x102F: below the new break
