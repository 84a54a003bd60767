; Code rewritten by stores while it runs: each site runs once, is overwritten, and runs again;
; the second run must execute the new word.  SB, SH and SW over a whole instruction or a part of
; one, over the second word of a long form, and over the instruction right after the store.
; Last, an ADD and the BR after it, which run as one pair, have the BR overwritten.
; r10 collects one bit per check that saw the new instruction: 63 when all six did.
; @options: --turbo --stats
; @exit: 63
; @stderr: [tuqrun] self_modifying_stores.zre: ZR-32, 4294 instructions, 6442 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
.target zr32

_start:
        ; First past the translator's warm-up, so that what follows runs as translated code.
        LI r6, 2100
warm_up:
        SUB r6, r6, 1
        BNE r6, r0, warm_up
        ; SW: ADD r1, r1, 1 becomes ADD r1, r1, 16 -> 1 + 16
        LI r6, 2
sw_loop:
sw_site: ADD r1, r1, 1
        LW r5, [add_r1_16]
        SW r5, [sw_site]
        SUB r6, r6, 1
        BNE r6, r0, sw_loop
        LI r5, 17
        BNE r1, r5, sb_check
        OR r10, r10, 1

        ; SB: the low byte of ADD r2, r2, 1 becomes 0x20 -> 1 + 32
sb_check:
        LI r6, 2
        LI r5, 0x20
sb_loop:
sb_site: ADD r2, r2, 1
        SB r5, [sb_site]
        SUB r6, r6, 1
        BNE r6, r0, sb_loop
        LI r5, 33
        BNE r2, r5, sh_check
        OR r10, r10, 2

        ; SH: the low half of ADD r3, r3, 1 becomes 0x0100 -> 1 + 256
sh_check:
        LI r6, 2
        LI r5, 0x0100
sh_loop:
sh_site: ADD r3, r3, 1
        SH r5, [sh_site]
        SUB r6, r6, 1
        BNE r6, r0, sh_loop
        LI r5, 257
        BNE r3, r5, long_check
        OR r10, r10, 4

        ; SW into the second word of ADD.L r4, r4, 1 -> 1 + 1000
long_check:
        LI r6, 2
        LI r5, 1000
long_loop:
long_site: ADD.L r4, r4, 1
        SW r5, [long_site + 4]
        SUB r6, r6, 1
        BNE r6, r0, long_loop
        LI r5, 1001
        BNE r4, r5, next_check
        OR r10, r10, 8

        ; SW over the very next instruction: the first pass stores the word it already holds,
        ; the second ADD r7, r7, 100 -> 1 + 100
next_check:
        LI r6, 2
        LW r5, [next_site]
next_loop:
        SW r5, [next_site]
next_site: ADD r7, r7, 1
        LW r5, [add_r7_100]
        SUB r6, r6, 1
        BNE r6, r0, next_loop
        LI r5, 101
        BNE r7, r5, pair_check
        OR r10, r10, 16

        ; SW over the BR of an ADD/BR pair: when r11 reaches 3 the BLTU becomes a NOP, so the
        ; loop ends after the next ADD with r11 = 4 (100 if the BLTU stayed)
pair_check:
        LI r12, 100
        LI r11, 0
pair_loop:
        ADD r11, r11, 1
pair_br: BLTU r11, r12, pair_body
        BRA pair_done
pair_body:
        LI r5, 3
        BNE r11, r5, pair_loop
        LW r5, [nop_word]
        SW r5, [pair_br]
        BRA pair_loop
pair_done:
        LI r5, 4
        BNE r11, r5, done
        OR r10, r10, 32

done:
        MOV r1, r10
        HALT

; Replacement words, never run in place.
add_r1_16:  ADD r1, r1, 16
add_r7_100: ADD r7, r7, 100
nop_word:   NOP
