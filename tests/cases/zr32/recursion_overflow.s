; Recursion without end: each call pushes a return address and a frame until the stack reaches
; the break, where the push faults, with exact counts, thousands of frames deeper than the
; translator nests host calls.
; @options: --turbo --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: recursion_overflow.zre: Stack overflow at 0x0000101C (pc=0x00001004)
; @stderr: [tuqrun] recursion_overflow.zre: ZR-32, 1115118 instructions, 2787792 cycles = 0.112 s at 25.0 MHz; host X s (turbo)
.target zr32
.stack 262144
_start:
        CLR r2
down:   ENTER 8
        SW r2, [fp + -4]
        ADD r2, r2, 1
        CALL down
