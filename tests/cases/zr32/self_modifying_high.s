; Code run high in a large memory, across the point 16 MiB above the base where the CPU stops
; keeping decoded instructions: a routine whose long form starts on the last kept word and whose
; next instructions lie beyond it runs, then stores rewrite the long form's second word and the
; instruction after it, and it runs again; last a branch to a target beyond that point runs its
; tail alone.  r9: (1 + 2 + 4) + (1 + 16 + 32) + 32 = 88.
; @options: --turbo --stats
; @exit: 88
; @stderr: [tuqrun] self_modifying_high.zre: ZR-32, 36 instructions, 67 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
.target zr32
.heap 0x1100000

.equ EDGE, 4096 + 0x1000000

_start:
        LI r8, EDGE - 8
        LI r5, routine
        BCOPY r8, r5, 24
        LI r14, 1
        JMP r8                  ; r9 = 7
back1:
        LI r5, 16
        SW r5, [EDGE]           ; the long form's second word
        LW r5, [add_r9_32]
        SW r5, [EDGE + 4]
        LI r14, 2
        JMP r8                  ; r9 = 56
back2:
        LI r14, 3
        BEQ.L r0, r0, EDGE + 4  ; r9 = 88
back3:
        MOV r1, r9
        HALT

; The routine, copied to EDGE - 8.
routine:
        ADD r9, r9, 1
        ADD.L r9, r9, 2
        ADD r9, r9, 4
        BRA.L returns
returns:
        LI r5, 1
        BEQ r14, r5, back1
        LI r5, 2
        BEQ r14, r5, back2
        BRA back3

; Replacement word, never run in place.
add_r9_32: ADD r9, r9, 32
