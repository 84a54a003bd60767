; The system text: whole, cut to the buffer, and only its length when there is no usable buffer.
.target zr32
; @stdout: 27
; @stdout: TUQ-OS tuqrun 1.1 host zr32
; @stdout: 9
; @stdout: TUQ-OS tu
; @stdout: 27
; @stdout: 27
; @stdout: 27
_start:
    LI r1, 15
    LI r2, buf
    LI r3, 100
    SYS
    CALL show
    LI r1, 15
    LI r2, buf
    LI r3, 10
    SYS
    CALL show
    LI r1, 15           ; size 0
    LI r2, buf
    LI r3, 0
    SYS
    CALL print_num
    LI r1, 15           ; address 0
    LI r2, 0
    LI r3, 100
    SYS
    CALL print_num
    LI r1, 15           ; runs past the end of memory
    LI r2, -8
    LI r3, 100
    SYS
    CALL print_num
    LI r1, 0
    HALT

show:                   ; prints r1, then the text in buf up to its zero and a newline
    CALL print_num
    LI r4, buf
find_zero:
    LBU r3, [r4]
    BEQ r3, r0, found
    ADD r4, r4, 1
    BRA find_zero
found:
    LI r3, 10
    SB r3, [r4]         ; a newline in place of the zero
    ADD r4, r4, 1
    SUB r4, r4, buf
    LI r1, 1
    LI r2, 1
    LI r3, buf
    SYS
    RET

.include "lib/print_num.s"

.data
buf: .space 128
