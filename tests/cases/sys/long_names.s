; A name longer than 259 bytes is refused whole, never cut: the file its first 259 bytes name
; is neither emptied, appended to, removed nor renamed.
.target zr32
; @file: keep_file precious
; @file: other other
; @stdout: -22
; @stdout: -22
; @stdout: -22
; @stdout: -22
; @stdout: -22
; @stdout: 3
; @expect-file: keep_file precious
; @expect-file: other other
_start:
    LI r1, 3            ; open for writing
    LI r2, long
    LI r3, 1
    SYS
    CALL print_num
    LI r1, 3            ; open for appending
    LI r2, long
    LI r3, 2
    SYS
    CALL print_num
    LI r1, 12           ; remove
    LI r2, long
    SYS
    CALL print_num
    LI r1, 16           ; rename from it
    LI r2, long
    LI r3, other
    SYS
    CALL print_num
    LI r1, 16           ; rename onto it
    LI r2, other
    LI r3, long
    SYS
    CALL print_num
    LI r1, 3            ; the 259-byte name itself is taken
    LI r2, long
    LI r3, 0
    SB r0, [long + 259]
    SYS
    CALL print_num
    LI r1, 0
    HALT

.include "lib/print_num.s"

.data
long:  .asciz "./././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././././keep_fileX"
other: .asciz "other"
