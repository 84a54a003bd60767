; ENTER whose frame reaches below the break faults at the new r13, which lies above 4096.
; @options: --turbo --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: enter_overflow.zre: Stack overflow at 0x0000100C (pc=0x00001008)
; @stderr: [tuqrun] enter_overflow.zre: ZR-32, 2 instructions, 2 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
.target zr32
        LI r13, 0x2000          ; long: 2; the break is 0x1010
        ENTER 0xFF0             ; saves r12 at 0x1FFC, then 0x1FFC - 0xFF0 = 0x100C
