; Calls, frames and the stack: CALL/ENTER/LEAVE restore r12 and r13, a long CALL returns past
; its second word, RET releases pushed arguments, PUSH r13 pushes the old value, POP r13 takes
; the popped word, POP r0 discards it; then BCOPY over an overlap and BFILL's byte.
; @stdout: AABCDEFGHJ
; @stdout: 444
; @stdout: ok
.target zr32

_start:
        ; First past the translator's warm-up, so that what follows runs as translated code.
        LI r6, 2100
warm_up:
        SUB r6, r6, 1
        BNE r6, r0, warm_up
        LI r12, 0x5555          ; some caller frame pointer
        MOV r9, r12
        MOV r10, r13
        LI r8, 1
        LI r6, framed
        CALL r6
back1:  BNE r12, r9, fail
        BNE r13, r10, fail

        LI r8, 2                ; a long CALL stores the address after its second word
        CALL.L ret_addr
back2:  LI r7, back2
        BNE r4, r7, fail
        BNE r13, r10, fail

        LI r8, 3                ; RET 8 drops two pushed arguments
        PUSH 11
        PUSH 22
        LI r6, args
        CALL r6
        BNE r13, r10, fail
        LI r7, 33
        BNE r4, r7, fail

        LI r8, 4                ; PUSH r13 pushes r13 as it was
        PUSH r13
        LW r4, [r13]
        BNE r4, r10, fail
        SUB r7, r10, 4
        BNE r13, r7, fail
        LI r8, 5                ; POP r13: the popped word wins over the increment
        SUB r2, r10, 64
        PUSH r2
        POP r13
        BNE r13, r2, fail
        MOV r13, r10
        LI r8, 6                ; POP r0 discards the word, r13 still rises by 4
        PUSH 7
        POP r0
        BNE r13, r10, fail
        ADD r4, r0, 0
        BNE r4, r0, fail

        LI r8, 7                ; BCOPY of 8 bytes from d - 1 to d: the bytes as they were
        LI r2, letters + 1
        LI r3, letters
        BCOPY r2, r3, 8
        BCOPY r0, r0, 0         ; nothing to copy, nothing checked
        LI r1, 1
        LI r2, 1
        LI r3, letters
        LI r4, 11
        SYS
        LI r2, fours            ; BFILL takes the low byte of 0x1234
        LI r3, 0x1234
        BFILL r2, r3, 3
        LI r1, 1
        LI r2, 1
        LI r3, fours
        LI r4, 7
        SYS
        LI r1, 0
        LI r2, 0
        SYS
fail:
        LI r1, 0
        MOV r2, r8
        SYS

; Checks its own frame, then leaves it straight back to the caller.
framed: ENTER 16
        SUB r7, r12, 16
        BNE r13, r7, fail
        LW r7, [r12]            ; the caller's r12
        BNE r7, r9, fail
        LW r7, [r12 + 4]        ; the return address
        LI r5, back1
        BNE r7, r5, fail
        LEAVE

ret_addr: LW r4, [r13]
        RET

; Adds its two stacked arguments (the return address is at r13).
args:   LW r4, [r13 + 4]
        LW r5, [r13 + 8]
        ADD r4, r4, r5
        RET 8

.data
letters: .ascii "ABCDEFGHIJ\n"
fours:  .ascii "xxx\nok\n"
