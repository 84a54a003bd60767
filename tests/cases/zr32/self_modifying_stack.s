; Code on the stack area, rewritten by the stack instructions while it runs: a routine copied
; below the stack pointer runs, a PUSH overwrites its first word and it runs again; then an
; ENTER (which stores r12) does the same; then a CALL stores its return address there, which is
; no instruction, so the next run of the routine faults at its first word.
; r9: 1 (first run) + 50 (after PUSH) + 100 (after ENTER).
; @options: --turbo --stats
; @stderr-raw: \n
; @stderr: self_modifying_stack.zre: Illegal instruction at 0x00411ED4 (pc=0x00411ED4)
; @stderr: [tuqrun] self_modifying_stack.zre: ZR-32, 41 instructions, 69 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
; @exit: 139
.target zr32

_start:
        SUB r8, r13, 256        ; the routine's place, well below the stack
        MOV r11, r13
        LI r5, routine
        BCOPY r8, r5, 12
        LI r14, 1
        JMP r8                  ; r9 = 1
back1:
        LW r5, [add_r9_50]
        ADD r13, r8, 4
        PUSH r5                 ; writes at r8
        MOV r13, r11
        LI r14, 2
        JMP r8                  ; r9 = 51
back2:
        LW r12, [add_r9_100]
        ADD r13, r8, 4
        ENTER 0                 ; writes r12 at r8
        MOV r13, r11
        LI r14, 3
        JMP r8                  ; r9 = 151
back3:
        ADD r13, r8, 4
        CALL back4              ; writes the return address at r8
back4:
        MOV r13, r11
        MOV r1, r9
        JMP r8                  ; faults at r8

; The routine, copied: one ADD, then back to where r14 says.
routine:
        ADD r9, r9, 1
        JMP.L dispatch_back
dispatch_back:
        LI r5, 1
        BEQ r14, r5, back1
        LI r5, 2
        BEQ r14, r5, back2
        BRA back3

; Replacement words, never run in place.
add_r9_50:  ADD r9, r9, 50
add_r9_100: ADD r9, r9, 100
