; The dispatcher's own rules: unknown numbers, the constant calls, and the buffer tested before
; the descriptor.
.target zr32
; @stdout: -38
; @stdout: -38
; @stdout: 1
; @stdout: 0
; @stdout: -1
; @stdout: -22
_start:
    LI r1, 28
    CALL call_with_args
    LI r1, -1
    CALL call_with_args
    LI r1, 5
    CALL call_with_args
    LI r1, 9
    CALL call_with_args
    LI r1, 14
    CALL call_with_args
    LI r1, 1            ; write with every argument 0: the buffer (at 0) fails first
    LI r2, 0
    LI r3, 0
    LI r4, 0
    SYS
    CALL print_num
    LI r1, 0
    HALT

call_with_args:         ; r1 = call number, with arguments that mean something elsewhere
    LI r2, 1
    LI r3, text
    LI r4, 5
    LI r5, 1
    SYS
    CALL print_num
    RET

.include "lib/print_num.s"

.data
text: .ascii "oops\n"
