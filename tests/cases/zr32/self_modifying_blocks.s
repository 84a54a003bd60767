; Code rewritten by BCOPY, BFILL and a read from standard input while it runs: each site runs
; once, is overwritten, and runs again; the second run must execute the new bytes.  r10 collects
; one bit per check that saw the new instruction: 7 when all three did.
; @options: --turbo --stats
; @stdin: \x4D\x00\x00\x06
; @exit: 7
; @stderr: [tuqrun] self_modifying_blocks.zre: ZR-32, 4253 instructions, 6380 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
.target zr32

_start:
        ; First past the translator's warm-up, so that what follows runs as translated code.
        LI r6, 2100
warm_up:
        SUB r6, r6, 1
        BNE r6, r0, warm_up
        ; BCOPY: two instructions at copy_site replaced by two from copy_from -> r1 = 5, r2 = 6
        LI r6, 2
        LI r8, copy_site
        LI r9, copy_from
copy_loop:
copy_site:
        ADD r1, r0, 1
        ADD r2, r0, 2
        BCOPY r8, r9, 8
        SUB r6, r6, 1
        BNE r6, r0, copy_loop
        ADD r5, r1, r2
        LI r7, 11
        BNE r5, r7, fill_check
        OR r10, r10, 1

        ; BFILL with 0x05: the word 0x05050505 is ADD r4, r1, r4 + 1285 -> 5 + 0 + 1285
fill_check:
        LI r6, 2
        LI r8, fill_site
        LI r9, 5
        LI r4, 0
fill_loop:
fill_site:
        NOP
        BFILL r8, r9, 4
        SUB r6, r6, 1
        BNE r6, r0, fill_loop
        LI r7, 1290
        BNE r4, r7, read_check
        OR r10, r10, 2

        ; SYS_READ of a line of four bytes from standard input over read_site: ADD r8, r0, 77
read_check:
        LI r6, 2
        LI r8, 0
read_loop:
read_site:
        ADD r8, r0, 1
        NOP                     ; its low byte is 0, as the zero that ends the line read
        BEQ r6, r0, read_done
        LI r1, 2                ; SYS_READ(0, read_site, 5) on the first pass only
        LI r2, 0
        LI r3, read_site
        LI r4, 5
        SYS
        LI r6, 0
        BRA read_loop
read_done:
        LI r7, 77
        BNE r8, r7, done
        OR r10, r10, 4

done:
        MOV r1, r10
        HALT

; Replacement words, never run in place.
copy_from:
        ADD r1, r0, 5
        ADD r2, r0, 6
