; The directory listing: the run directory holds this program and one 10-byte name.  Indexes
; -1 and the count give -1; size 0 gives the length; size 4 gives 3 bytes and a zero; the
; buffer is looked at only after the walk found the entry.
.target zr32
; @file: abcdefghij 0123456789
; @stdout: 2
; @stdout: -1
; @stdout: -1
; @stdout: -1
; @stdout: 10
; @stdout: 10
; @stdout: -22
; @stdout: 3
; @stdout: abc
_start:
    LI r10, 0           ; walk until -1; remember the index of the 10-byte name
walk:
    LI r1, 13
    MOV r2, r10
    LI r3, buf
    LI r4, 300
    SYS
    BLT r1, r0, walked
    LI r3, 10
    BNE r1, r3, not_ten
    MOV r11, r10
not_ten:
    ADD r10, r10, 1
    BRA walk
walked:
    MOV r1, r10
    CALL print_num
    LI r2, -1
    LI r3, buf
    LI r4, 100
    CALL listdir
    MOV r2, r10         ; the count
    LI r3, buf
    LI r4, 100
    CALL listdir
    MOV r2, r10         ; no such entry: -1 before the bad buffer is seen
    LI r3, 0
    LI r4, 100
    CALL listdir
    MOV r2, r11         ; size 0: the length, the buffer never looked at
    LI r3, 0
    LI r4, 0
    CALL listdir
    MOV r2, r11         ; so does a negative size
    LI r3, 0
    LI r4, -4
    CALL listdir
    MOV r2, r11         ; a real entry with a bad buffer
    LI r3, 4095
    LI r4, 4
    CALL listdir
    LI r3, 'Z'          ; size 4: "abc" and a zero, nothing more
    SB r3, [small + 4]
    MOV r2, r11
    LI r3, small
    LI r4, 4
    CALL listdir
    LBU r3, [small + 3]
    LBU r4, [small + 4]
    LI r5, 'Z'
    BNE r3, r0, wrong
    BNE r4, r5, wrong
    LI r3, 10
    SB r3, [small + 3]
    LI r1, 1
    LI r2, 1
    LI r3, small
    LI r4, 4
    SYS
    LI r1, 0
    HALT
wrong:
    LI r1, 1
    HALT

listdir:                ; r2 = index, r3 = buffer, r4 = size; prints the result
    LI r1, 13
    SYS
    CALL print_num
    RET

.include "lib/print_num.s"

.data
small: .space 8
buf:   .space 300
