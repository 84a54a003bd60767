; Child programs: load failures and negative statuses take no slot, arguments split at spaces
; (at most 31 words), statuses read back by id any number of times, a child's fault stored as
; 139 with its report on the standard error stream.
.target zr32
; @aux: child.s
; @aux: count.s
; @aux: crash.s
; @aux: negative.s
; @stdout: -2
; @stdout: -2
; @stdout: [child.zre]
; @stdout: [a]
; @stdout: [b]
; @stdout: 100
; @stdout: 3
; @stdout: 3
; @stdout: [child.zre]
; @stdout: 101
; @stdout: 1
; @stdout: [child.zre]
; @stdout-raw: [lead\ttab]\n
; @stdout: [trail]
; @stdout: 102
; @stdout: 3
; @stdout: 103
; @stdout: 32
; @stdout: 104
; @stdout: 139
; @stdout: -2
; @stdout: -2
; @stdout: -2
; @stdout: 1
; @stderr: virari: cannot open missing.zre
; @stderr-raw: \n
; @stderr: crash.zre: Segmentation fault at 0x00000008 (pc=0x00001000)
_start:
    LI r2, missing      ; a child that cannot load: -2, no slot used
    LI r3, 0
    CALL spawn
    LI r2, 100          ; nothing stored yet
    CALL wait
    LI r2, child        ; two words around a double space: 3 arguments
    LI r3, two_words
    CALL spawn
    MOV r2, r1
    CALL wait
    LI r2, 100          ; read again
    CALL wait
    LI r2, child        ; no argument string
    LI r3, 0
    CALL spawn
    MOV r2, r1
    CALL wait
    LI r2, child        ; only spaces separate: a tab belongs to its word
    LI r3, spaced
    CALL spawn
    MOV r2, r1
    CALL wait
    LI r2, count        ; 40 words: the path and the first 31
    LI r3, forty
    CALL spawn
    MOV r2, r1
    CALL wait
    LI r2, crash        ; a fault is a status like any other
    LI r3, 0
    CALL spawn
    MOV r2, r1
    CALL wait
    LI r2, negative     ; a negative status: -2, no slot used
    LI r3, 0
    CALL spawn
    LI r2, 99
    CALL wait
    LI r2, 105          ; not handed out
    CALL wait
    LI r2, 101
    CALL wait
    LI r1, 0
    HALT

spawn:                  ; r2 = path, r3 = argument string; prints the result
    LI r1, 7
    SYS
    MOV r11, r1
    CALL print_num
    MOV r1, r11
    RET

wait:                   ; r2 = child id; prints the status
    LI r1, 8
    SYS
    CALL print_num
    RET

.include "lib/print_num.s"

.data
missing:   .asciz "missing.zre"
child:     .asciz "child.zre"
count:     .asciz "count.zre"
crash:     .asciz "crash.zre"
negative:  .asciz "negative.zre"
two_words: .asciz "a  b"
spaced:    .asciz "  lead\ttab  trail  "
forty:     .asciz "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 w20 w21 w22 w23 w24 w25 w26 w27 w28 w29 w30 w31 w32 w33 w34 w35 w36 w37 w38 w39 w40"
