; Console write and read: results, the buffer rule before the descriptor, lines as fgets takes
; them (cut at the buffer, a zero byte inside a line, end of input).
.target zr32
; @stdin: hello\nabcdefghijklmnopqrs\na\0b\n
; @stdout: hi
; @stdout: 3
; @stdout: -9
; @stdout: -9
; @stdout: -22
; @stdout: -22
; @stdout: 0
; @stdout: 6
; @stdout: hello
; @stdout: |
; @stdout: 9
; @stdout: abcdefghi|
; @stdout: 9
; @stdout: jklmnopqr|
; @stdout: 2
; @stdout: s
; @stdout: |
; @stdout: 1
; @stdout: a|
; @stdout: 0
; @stdout: |
; @stdout: 0
; @stdout: |
; @stderr: err

_start:
    LI r1, 1            ; write "hi\n" to standard output
    LI r2, 1
    LI r3, hi
    LI r4, 3
    SYS
    CALL print_num
    LI r1, 1            ; standard error gets its bytes too
    LI r2, 2
    LI r3, err
    LI r4, 4
    SYS
    LI r1, 1            ; write to standard input
    LI r2, 0
    LI r3, hi
    LI r4, 3
    SYS
    CALL print_num
    LI r1, 2            ; read from standard output
    LI r2, 1
    LI r3, buf
    LI r4, 3
    SYS
    CALL print_num
    LI r1, 1            ; unusable buffer on a console stream
    LI r2, 1
    LI r3, 4095
    LI r4, 3
    SYS
    CALL print_num
    LI r1, 2            ; unusable buffer before the wrong descriptor
    LI r2, 1
    LI r3, 0
    LI r4, 3
    SYS
    CALL print_num
    LI r1, 2            ; length 0 reads nothing
    LI r2, 0
    LI r3, buf
    LI r4, 0
    SYS
    CALL print_num
    CALL read10         ; "hello\n"
    CALL read10         ; 9 bytes of a 20-byte line
    CALL read10         ; 9 more
    CALL read10         ; the rest of it
    CALL read10         ; a line holding a zero byte counts up to it
    CALL read10         ; end of input
    CALL read10         ; and again
    HALT                ; r1 = 0 here

; Reads a line of at most 9 bytes, prints the count, the bytes and a bar.
read10:
    LI r1, 2
    LI r2, 0
    LI r3, buf
    LI r4, 10
    SYS
    MOV r11, r1
    CALL print_num
    LI r1, 1
    LI r2, 1
    LI r3, buf
    MOV r4, r11
    SYS
    LI r1, 1
    LI r2, 1
    LI r3, bar
    LI r4, 2
    SYS
    LI r1, 0
    RET

.include "lib/print_num.s"

.data
hi:  .ascii "hi\n"
err: .ascii "err\n"
bar: .ascii "|\n"
buf: .space 16
