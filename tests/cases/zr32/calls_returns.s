; Calls and returns in the shapes that break a return predictor: recursion deeper than the
; translator nests host calls (sum of 1..5000 through 5000 frames), a callee that rewrites its
; return address, a return past two frames to an outer caller (as a longjmp does), a return
; through a computed CALL, and a function called from two places in turn.  A wrong value ends
; the run with its check's number as the status; the counts must be the interpreter's.
; @options: --turbo --stats
; @exit: 0
; @stderr: [tuqrun] calls_returns.zre: ZR-32, 45842 instructions, 96879 cycles = 0.004 s at 25.0 MHz; host X s (turbo)
.target zr32
.stack 131072

_start:
        ; 1: sum(n) = n + sum(n - 1), 5000 frames deep
        LI r8, 1
        LI r2, 5000
        CALL sum
        LI r7, 12502500
        BNE r1, r7, fail

        ; 2: the callee returns to `rewritten` instead of its caller
        LI r8, 2
        CLR r1
        CALL redirect
        LI r1, 99               ; skipped
rewritten:
        LI r7, 7
        BNE r1, r7, fail

        ; 3: outer -> middle -> inner; inner returns straight to outer's caller
        LI r8, 3
        CLR r1
        CALL outer
        LI r7, 0x111
        BNE r1, r7, fail

        ; 4: calls from two sites in turn, one through a register, 100 times
        LI r8, 4
        CLR r1
        LI r9, 100
        LI r10, bump
alternate:
        CALL bump
        CALL r10
        SUB r9, r9, 1
        BNE r9, r0, alternate
        LI r7, 200
        BNE r1, r7, fail

        CLR r8
fail:
        MOV r2, r8
        LI r1, 0                ; SYS_EXIT with the failed check's number
        SYS

sum:
        ENTER 4
        SW r2, [fp + -4]
        CLR r1
        BEQ r2, r0, sum_done
        SUB r2, r2, 1
        CALL sum
        LW r2, [fp + -4]
        ADD r1, r1, r2
sum_done:
        LEAVE

redirect:
        LI r5, rewritten
        SW r5, [r13]
        LI r1, 7
        RET

outer:
        MOV r11, r13            ; the stack as outer's return address leaves it
        OR r1, r1, 0x100
        CALL middle
        LI r1, 0xBAD            ; never: inner returns past this
        RET
middle:
        OR r1, r1, 0x10
        CALL inner
        LI r1, 0xBAD
        RET
inner:
        OR r1, r1, 1
        MOV r13, r11
        RET

bump:
        ADD r1, r1, 1
        RET
