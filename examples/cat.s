; cat: copies the files named on the command line, one after another, to standard output.
; With no names it copies standard input, line by line as the console hands it over.
;   virari cat.zre notes.txt more.txt
.target zr32
.include "zr32/sys.s"
.equ BUF_SIZE, 4096
; @file: a.txt first\n
; @file: b.txt second, no newline
; @args: a.txt missing.txt b.txt
; @stdout: first
; @stdout-raw: second, no newline
; @stderr: cat: missing.txt: cannot open
; @exit: 1

_start:
    LW r10, [r13]       ; argc
    LW r11, [r13 + 4]   ; argv
    LI r12, 0           ; exit status: 1 once a file could not be opened
    LI r1, 1
    BGT r10, r1, each_file

copy_stdin:             ; a console read returns one line; 0 at the end of input
    LI r1, SYS_READ
    LI r2, 0
    LI r3, buf
    LI r4, BUF_SIZE
    SYS
    BLE r1, r0, done
    MOV r4, r1
    LI r1, SYS_WRITE
    LI r2, 1
    LI r3, buf
    SYS
    BRA copy_stdin

each_file:
    LI r9, 1            ; argv[1] onward
next_file:
    BGE r9, r10, done
    SHL r7, r9, 2
    LW r7, [r11 + r7]   ; the file's name
    LI r1, SYS_OPEN
    MOV r2, r7
    LI r3, 0            ; read
    SYS
    BLT r1, r0, cannot_open
    MOV r8, r1
copy_file:
    LI r1, SYS_READ
    MOV r2, r8
    LI r3, buf
    LI r4, BUF_SIZE
    SYS
    BLE r1, r0, copied
    MOV r4, r1
    LI r1, SYS_WRITE
    LI r2, 1
    LI r3, buf
    SYS
    BRA copy_file
copied:
    LI r1, SYS_CLOSE
    MOV r2, r8
    SYS
    BRA file_done
cannot_open:            ; "cat: NAME: cannot open" on standard error, then go on
    LI r2, 2
    LI r3, prefix
    CALL put_str
    LI r2, 2
    MOV r3, r7
    CALL put_str
    LI r2, 2
    LI r3, cannot
    CALL put_str
    LI r12, 1
file_done:
    ADD r9, r9, 1
    BRA next_file

done:
    LI r1, SYS_EXIT
    MOV r2, r12
    SYS

.include "zr32/print.s"

.data
prefix: .asciz "cat: "
cannot: .asciz ": cannot open\n"
buf:    .space BUF_SIZE
