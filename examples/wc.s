; wc: counts the lines, words and bytes of a file, or of standard input when no file is named,
; and prints them on one line: "LINES WORDS BYTES NAME".  Words are runs of bytes other than
; space, tab, newline, vertical tab, form feed and carriage return.
;   virari wc.zre notes.txt
.target zr32
.include "zr32/sys.s"
.equ BUF_SIZE, 4096
; @file: notes.txt two words\n\tthen  three more\n\nend
; @args: notes.txt
; @stdout: 3 6 32 notes.txt

_start:
    LW r10, [r13]       ; argc
    LW r11, [r13 + 4]   ; argv
    LI r8, 0            ; descriptor read: standard input unless a file is named
    LI r7, 0            ; the file's name
    LI r1, 1
    BLE r10, r1, count
    LW r7, [r11 + 4]
    LI r1, SYS_OPEN
    MOV r2, r7
    LI r3, 0
    SYS
    BLT r1, r0, cannot_open
    MOV r8, r1

count:
    LI r9, 0            ; lines
    LI r10, 0           ; words
    LI r11, 0           ; bytes
    LI r12, 0           ; 1 while inside a word
read_more:
    LI r1, SYS_READ
    MOV r2, r8
    LI r3, buf
    LI r4, BUF_SIZE
    SYS
    BLE r1, r0, report
    ADD r11, r11, r1
    LI r5, buf          ; cursor
    ADD r6, r5, r1      ; end of what was read
scan:
    BGEU r5, r6, read_more
    LBU r3, [r5]
    ADD r5, r5, 1
    LI r4, 10
    BNE r3, r4, not_newline
    ADD r9, r9, 1
not_newline:
    LI r4, 32
    BEQ r3, r4, blank
    SUB r4, r3, 9       ; 9..13 are blanks too
    LI r1, 5
    BLTU r4, r1, blank
    BNE r12, r0, scan
    LI r12, 1           ; a word starts here
    ADD r10, r10, 1
    BRA scan
blank:
    LI r12, 0
    BRA scan

report:
    MOV r1, r9
    LI r2, 1
    CALL put_dec
    LI r2, 1
    LI r3, space
    CALL put_str
    MOV r1, r10
    LI r2, 1
    CALL put_dec
    LI r2, 1
    LI r3, space
    CALL put_str
    MOV r1, r11
    LI r2, 1
    CALL put_dec
    BEQ r7, r0, end_line
    LI r2, 1
    LI r3, space
    CALL put_str
    LI r2, 1
    MOV r3, r7
    CALL put_str
end_line:
    LI r2, 1
    LI r3, newline
    CALL put_str
    LI r1, SYS_EXIT
    LI r2, 0
    SYS

cannot_open:            ; "wc: NAME: cannot open" on standard error, status 1
    LI r2, 2
    LI r3, prefix
    CALL put_str
    LI r2, 2
    MOV r3, r7
    CALL put_str
    LI r2, 2
    LI r3, cannot
    CALL put_str
    LI r1, SYS_EXIT
    LI r2, 1
    SYS

.include "zr32/print.s"

.data
prefix:  .asciz "wc: "
cannot:  .asciz ": cannot open\n"
space:   .asciz " "
newline: .asciz "\n"
buf:     .space BUF_SIZE
