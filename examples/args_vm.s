; args_vm: prints its arguments, the program path first, one to a line.
; @args: one "two words" ""
; @stdout: args_vm.zre
; @stdout: one
; @stdout: two words
; @stdout: 
;
; At the start the stack holds the argument count at sp and the address of the argument
; pointer array just above it.  ENTER 8 saves fp below them, so fp + 4 is the count, fp + 8
; the array, and the two local words at fp - 4 (index) and fp - 8 (current string).
.target vm32
.include "vm32/sys.s"

_start:
    ENTER 8
    LEA -4              ; index = 0
    PUSH 0
    STOREW
    DROP
next:
    LEA -4              ; while index < count
    LOADW
    LEA 4
    LOADW
    SLT
    JZ done
    LEA -8              ; string = array[index]
    LEA 8
    LOADW
    LEA -4
    LOADW
    PUSH 4
    MUL
    ADD
    LOADW
    STOREW
    DROP
    PUSH SYS_WRITE      ; write(STDOUT, string, strlen(string))
    PUSH STDOUT
    LEA -8
    LOADW
    LEA -8
    LOADW
    CALL strlen
    ADJ 1
    PUSHACC
    SYS 4
    DROP
    PUSH SYS_WRITE      ; write(STDOUT, "\n", 1)
    PUSH STDOUT
    PUSH newline
    PUSH 1
    SYS 4
    DROP
    LEA -4              ; index = index + 1
    LEA -4
    LOADW
    PUSH 1
    ADD
    STOREW
    DROP
    JMP next
done:
    PUSH SYS_EXIT
    PUSH 0
    SYS 2

; strlen(s): the length of the zero-terminated string at s, in acc.
strlen:
    ENTER 0
    LEA 8
    LOADW               ; s
    DUP                 ; s p
scan:
    DUP
    LOADB
    JZ found
    PUSH 1
    ADD
    JMP scan
found:
    SWAP
    SUB                 ; p - s
    POPACC
    LEAVE

.data
newline: .byte 10
