; BCOPY and BFILL over spans long enough for the host's vector loops, at every alignment class
; and overlapping either way: each is checked byte for byte against a guest loop doing the same
; (a copy that overlaps takes the source as it was).  A failed check ends the run with its
; case number as the status.
; @stdout: ok
.target zr32
.heap 4096

.equ BUF, 2048

_start:
        LI r11, cases           ; the case in hand
        LI r8, 1                ; its number
next_case:
        ; a and b both get byte i = i * 7 + 3
        LI r2, 0
        LI r3, a
        LI r4, b
init:
        MUL r5, r2, 7
        ADD r5, r5, 3
        SB r5, [r3 + r2]
        SB r5, [r4 + r2]
        ADD r2, r2, 1
        LI r6, BUF
        BLTU r2, r6, init

        LW r5, [r11]            ; destination offset
        LW r6, [r11 + 4]        ; source offset, or the fill byte for a fill
        LW r7, [r11 + 8]        ; length; 0 ends the table
        LW r9, [r11 + 12]       ; 1 for a fill
        BEQ r7, r0, done
        ADD r2, r3, r5          ; a + destination
        BNE r9, r0, fill
        ADD r10, r3, r6
        BCOPY r2, r10, r7
        ADD r2, r4, r5          ; b + destination
        ADD r10, r4, r6         ; b + source
        BGTU r2, r10, copy_down
copy_up:
        LBU r1, [r10]
        SB r1, [r2]
        ADD r2, r2, 1
        ADD r10, r10, 1
        SUB r7, r7, 1
        BNE r7, r0, copy_up
        BRA compare
copy_down:
        SUB r7, r7, 1
        ADD r1, r10, r7
        LBU r1, [r1]
        ADD r9, r2, r7
        SB r1, [r9]
        BNE r7, r0, copy_down
        BRA compare
fill:
        BFILL r2, r6, r7
        ADD r2, r4, r5
fill_loop:
        SB r6, [r2]
        ADD r2, r2, 1
        SUB r7, r7, 1
        BNE r7, r0, fill_loop

compare:
        LI r2, 0
compare_loop:
        LBU r5, [r3 + r2]
        LBU r6, [r4 + r2]
        BNE r5, r6, fail
        ADD r2, r2, 1
        LI r6, BUF
        BLTU r2, r6, compare_loop
        ADD r11, r11, 16
        ADD r8, r8, 1
        BRA next_case

done:
        LI r1, 1                ; SYS_WRITE "ok\n"
        LI r2, 1
        LI r3, ok_text
        LI r4, 3
        SYS
        LI r1, 0
        LI r2, 0
        SYS
fail:
        LI r1, 0
        MOV r2, r8
        SYS

.data
; destination, source (or fill byte), length, fill?
cases:  .word 64, 65, 1000, 0          ; 1: one byte below its source
        .word 65, 64, 1000, 0          ; 2: one byte above
        .word 67, 100, 1003, 0         ; 3: 33 below
        .word 100, 67, 1003, 0         ; 4: 33 above
        .word 131, 3, 1500, 0          ; 5: 128 above, the lengths of four vectors apart
        .word 3, 1030, 997, 0          ; 6: apart, below
        .word 1030, 5, 1001, 0         ; 7: apart, above
        .word 512, 512, 777, 0         ; 8: onto itself
        .word 0, 1792, 256, 0          ; 9: the shortest span a loop takes, apart
        .word 9, 8, 256, 0             ; 10: and overlapping
        .word 1, 0x5A, 1001, 1         ; 11: fills
        .word 32, 0xFF, 256, 1
        .word 5, 0, 2043, 1
        .word 0, 0, 0, 0
ok_text: .ascii "ok\n"
.align 4
a:      .space BUF
b:      .space BUF
