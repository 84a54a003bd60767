; The printing routines of the include library (vm32/print.s), edge values included.
; @stdout: hello
; @stdout: 0
; @stdout: -2147483648
; @stdout: 2147483647
; @stdout: -45
.target vm32
.include "vm32/sys.s"
_start:
    PUSH STDOUT
    PUSH text
    CALL put_str
    ADJ 2
    PUSH STDOUT
    PUSH 0
    CALL print_num
    ADJ 2
    PUSH STDOUT
    PUSH 0x80000000
    CALL print_num
    ADJ 2
    PUSH STDOUT
    PUSH 0x7FFFFFFF
    CALL print_num
    ADJ 2
    PUSH STDOUT
    PUSH -45
    CALL print_num
    ADJ 2
    PUSH SYS_EXIT
    PUSH 0
    SYS 2
.include "vm32/print.s"
.data
text: .asciz "hello\n"
