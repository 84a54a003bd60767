; The stack may reach the break but not pass it: a CALL with r13 = brk + 4 succeeds, with
; r13 = brk + 3 it faults at brk - 1.  The break is 0x1020, just after this code.
; @options: --turbo --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: call_overflow.zre: Stack overflow at 0x0000101F (pc=0x00001018)
; @stderr: [tuqrun] call_overflow.zre: ZR-32, 4 instructions, 8 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
.target zr32
.equ BRK, (code_end + 15) & ~15
        LI r13, BRK + 4         ; 0x1000, long: 2
        CALL sub                ; 0x1008, long: 4
sub:    LI r13, BRK + 3         ; 0x1010, long: 2
        CALL sub                ; 0x1018
code_end:
