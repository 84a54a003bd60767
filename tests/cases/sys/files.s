; Files: open modes, descriptors handed out lowest first and reused, 3..31 exhausted, close's
; rules, remove and rename; data left unclosed still reaches the file at the end.
.target zr32
; @file: old.txt old data
; @stdout: 3
; @stdout: 4
; @stdout: -2
; @stdout: 5
; @stdout: 3
; @stdout: 5
; @stdout: 0
; @stdout: -2
; @stdout: 4
; @stdout: 13
; @stdout: old data+more
; @stdout: 0
; @stdout: 0
; @stdout: 26
; @stdout: -24
; @stdout: -24
; @stdout: 0
; @stdout: 0
; @stdout: 0
; @stdout: 0
; @stdout: 0
; @stdout: -9
; @stdout: -9
; @stdout: 0
; @stdout: -2
; @stdout: 0
; @stdout: -2
; @expect-file: renamed.txt abc
; @expect-no-file: new.txt
; @expect-no-file: old.txt
; @expect-no-file: never.txt
; @skip-windows: Wine lets a second remove of a file still open (its name kept until the close) succeed, where Windows answers -2

_start:
    LI r2, new_txt      ; mode 1 makes the file: 3
    LI r3, 1
    CALL open
    LI r2, old_txt      ; append: 4
    LI r3, 2
    CALL open
    LI r2, missing      ; reading a missing file: -2
    LI r3, 0
    CALL open
    LI r2, old_txt      ; 5
    LI r3, 0
    CALL open
    LI r1, 1            ; "abc" to 3, never closed
    LI r2, 3
    LI r3, abc
    LI r4, 3
    SYS
    CALL print_num
    LI r1, 1            ; "+more" appended through 4
    LI r2, 4
    LI r3, more
    LI r4, 5
    SYS
    CALL print_num
    LI r2, 4
    CALL close          ; 0
    LI r2, missing      ; a failed open leaves 4 free: -2
    LI r3, 0
    CALL open
    LI r2, old_txt      ; and the next open takes it: 4
    LI r3, 0
    CALL open
    LI r1, 2            ; the whole file: 13 bytes
    LI r2, 4
    LI r3, buf
    LI r4, 100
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
    LI r3, newline
    LI r4, 1
    SYS
    LI r1, 2            ; end of file: 0
    LI r2, 4
    LI r3, buf
    LI r4, 100
    SYS
    CALL print_num
    LI r1, 2            ; reading a file opened for writing: 0
    LI r2, 3
    LI r3, buf
    LI r4, 100
    SYS
    CALL print_num

    LI r10, 0           ; open until the descriptors run out: 6..31 are 26 more
fill:
    LI r1, 3
    LI r2, old_txt
    LI r3, 0
    SYS
    BLT r1, r0, full
    ADD r10, r10, 1
    BRA fill
full:
    MOV r11, r1
    MOV r1, r10
    CALL print_num
    MOV r1, r11
    CALL print_num      ; -24
    LI r2, never_txt    ; refused before the host is asked: no file made
    LI r3, 1
    CALL open

    LI r2, 0            ; the console streams and every negative number: nothing to close
    CALL close
    LI r2, 1
    CALL close
    LI r2, 2
    CALL close
    LI r2, -5
    CALL close
    LI r2, 5            ; a file: 0, then -9
    CALL close
    LI r2, 5
    CALL close
    LI r2, 32           ; beyond the table
    CALL close

    LI r1, 12           ; remove: 0, then -2
    LI r2, old_txt
    SYS
    CALL print_num
    LI r1, 12
    LI r2, old_txt
    SYS
    CALL print_num
    LI r1, 16           ; rename the file 3 still writes to: 0, then -2
    LI r2, new_txt
    LI r3, renamed
    SYS
    CALL print_num
    LI r1, 16
    LI r2, new_txt
    LI r3, renamed
    SYS
    CALL print_num
    LI r1, 0            ; exit with 3 and the others still open
    LI r2, 0
    SYS

open:                   ; r2 = path, r3 = mode; prints the result
    LI r1, 3
    SYS
    CALL print_num
    RET

close:                  ; r2 = descriptor; prints the result
    LI r1, 4
    SYS
    CALL print_num
    RET

.include "lib/print_num.s"

.data
new_txt:   .asciz "new.txt"
old_txt:   .asciz "old.txt"
missing:   .asciz "missing"
never_txt: .asciz "never.txt"
renamed:   .asciz "renamed.txt"
abc:       .ascii "abc"
more:      .ascii "+more"
newline:   .ascii "\n"
buf:       .space 128
