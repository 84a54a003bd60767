; A push with r13 below 4 wraps to the top of the address space: not below the break, so a
; segmentation fault at the wrapped address.
; @options: --turbo --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: push_wrap.zre: Segmentation fault at 0xFFFFFFFE (pc=0x00001004)
; @stderr: [tuqrun] push_wrap.zre: ZR-32, 2 instructions, 1 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
.target zr32
        LI r13, 2
        PUSH r0
