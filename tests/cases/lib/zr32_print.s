; The printing routines of the include library (zr32/print.s), edge values included.
; @stdout: hello
; @stdout: 4294967295 0
; @stdout: -2147483648
; @stdout: 2147483647
; @stdout: 0
; @stdout: 1234
.target zr32
.include "zr32/sys.s"
_start:
    LI r2, STDOUT
    LI r3, text
    CALL put_str
    LI r1, -1
    LI r2, STDOUT
    CALL put_dec
    LI r2, STDOUT
    LI r3, space
    CALL put_str
    LI r1, 0
    LI r2, STDOUT
    CALL put_dec
    LI r2, STDOUT
    LI r3, newline
    CALL put_str
    LI r2, 0x80000000
    LI r3, STDOUT
    CALL print_num
    LI r2, 0x7FFFFFFF
    LI r3, STDOUT
    CALL print_num
    LI r2, 0
    LI r3, STDOUT
    CALL print_num
    LI r2, number
    CALL atoi
    MOV r2, r1
    LI r3, STDOUT
    CALL print_num
    LI r1, SYS_EXIT
    LI r2, 0
    SYS
.include "zr32/print.s"
.data
text: .asciz "hello\n"
space: .asciz " "
newline: .asciz "\n"
number: .asciz "1234x"
