; A hot loop keeps a, b and i in host registers and swaps a and b on one iteration in four,
; through an if whose way stores each word with the other's old value: where the ways join,
; each new value must be taken before either word changes.  Prints "ok" when a and b end
; as the machine's rules make them, else exits 1.
; @stdout: ok
.target vm32
.stack 4096
.heap 4096

_start:
    CALL main
    PUSH 0                  ; SYS_EXIT with main's result
    PUSHACC
    SYS 2

main:
    ENTER 12                ; [fp-4] = a, [fp-8] = b, [fp-12] = i
    LEA -4
    PUSH 0
    STOREW
    DROP
    LEA -8
    PUSH 100
    STOREW
    DROP
    LEA -12
    PUSH 0
    STOREW
    DROP
loop:
    LEA -4                  ; a++
    DUP
    LOADW
    PUSH 1
    ADD
    STOREW
    DROP
    LEA -12                 ; if i % 4 == 1: swap a and b
    LOADW
    PUSH 3
    AND
    PUSH 1
    SEQ
    JZ next
    LEA -4
    LEA -8
    LOADW
    LEA -8
    LEA -4
    LOADW
    STOREW                  ; b = a
    DROP
    STOREW                  ; a = b, as it was
    DROP
next:
    LEA -12                 ; i++, while i < 5000
    DUP
    LOADW
    PUSH 1
    ADD
    STOREW
    PUSH 5000
    SLT
    JNZ loop
    PUSH 1
    POPACC
    LEA -4
    LOADW
    PUSH 2500
    SNE
    JNZ done
    LEA -8
    LOADW
    PUSH 2600
    SNE
    JNZ done
    PUSH 1                  ; SYS_WRITE "ok\n"
    PUSH 1
    PUSH okmsg
    PUSH 3
    SYS 4
    DROP
    PUSH 0
    POPACC
done:
    LEAVE

.data
okmsg:  .ascii "ok\n"
