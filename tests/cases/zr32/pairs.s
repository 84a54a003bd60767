; An instruction and the short BR after it run as one pair: each half still counted and costed,
; the pair rebuilt when a store right before it rewrites its BR, and the pairs at the end of the
; 16 MiB of decoded code, one whose BR is the last kept word (paired) and one whose BR lies
; beyond it (the first half runs alone).  r9: 12 from the store, 0 left in r7 by both edge loops.
; Instructions: 4201 (the warm-up) + 3 + 2 x 7 (the store loop) + 1
;   + 2 x (5 + 8 x 2 + 1 + 4) (the edge runs) + 2.
; @options: --turbo --stats
; @exit: 12
; @stderr: [tuqrun] pairs.zre: ZR-32, 4273 instructions, 6423 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
.target zr32
.heap 0x1100000

.equ EDGE, 4096 + 0x1000000

_start:
        ; First past the translator's warm-up, so that what follows runs as translated code.
        LI r6, 2100
warm_up:
        SUB r6, r6, 1
        BNE r6, r0, warm_up
        ; SW over the BR of an LBU/BNE pair, right before it: the first pass stores the word
        ; already there, the second an ADD r9, r9, 10, so r9 = 1 + 10 + 1 (2 if the pair stayed)
        LI r6, 2
        LW r5, [pb_br]
        LI r8, one
pb_loop:
        SW r5, [pb_br]
pb_site: LBU r7, [r8]
pb_br:  BNE r7, r0, pb_taken
pb_taken:
        ADD r9, r9, 1
        LW r5, [add_r9_10]
        SUB r6, r6, 1
        BNE r6, r0, pb_loop

        ; the SRL/BNE loop copied to EDGE - 8 (its BNE the last kept word), then to EDGE - 4
        LI r8, EDGE - 8
edge_run:
        LI r5, edge_loop
        BCOPY r8, r5, 12
        LI r7, 0x80
        LI r14, edge_back
        JMP r8
edge_back:
        ADD r9, r9, r7
        ADD r8, r8, 4
        LI r5, EDGE - 4
        BLEU r8, r5, edge_run
        MOV r1, r9
        HALT

; Copied high: halves r7 until it is 0 (8 times from 0x80), then returns to r14.
edge_loop:
        SRL r7, r7, 1
        BNE r7, r0, edge_loop
        JMP r14

; Replacement word, never run in place.
add_r9_10: ADD r9, r9, 10
.data
one:    .byte 1
