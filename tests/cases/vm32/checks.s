; Behaviours that must not fault, checked by the program itself: it prints "ok" when every
; check passes, otherwise it halts with the number of the first failing check (held in acc).
; @stdout: ok
.target vm32
.stack 256
.heap 256

_start:
    ; 1: STOREB stores the low byte and leaves all 32 bits on the stack.
    PUSH 1
    POPACC
    PUSH buf
    PUSH 0x1234
    STOREB
    PUSH 0x1234
    SEQ
    JZ fail
    ; 2: ... and only the low byte reached memory.
    PUSH 2
    POPACC
    PUSH buf
    LOADW
    PUSH 0x34
    SEQ
    JZ fail
    ; 3: LOADB sign-extends.
    PUSH 3
    POPACC
    PUSH buf
    PUSH 0xFF
    STOREB
    DROP
    PUSH buf
    LOADB
    PUSH 0xFFFFFFFF
    SEQ
    JZ fail
    ; 4: BCOPY 0 tests no range: addresses outside memory pass, d comes back.
    PUSH 4
    POPACC
    PUSH 0x10
    PUSH 0xFFFFFFF0
    BCOPY 0
    PUSH 0x10
    SEQ
    JZ fail
    ; 5: an overlapping BCOPY up by one word copies as if through a buffer.
    PUSH 5
    POPACC
    PUSH words + 4
    PUSH words
    BCOPY 8
    PUSH words + 4
    SEQ
    JZ fail
    PUSH words + 4
    LOADW
    PUSH 0x11111111
    SEQ
    JZ fail
    PUSH words + 8
    LOADW
    PUSH 0x22222222
    SEQ
    JZ fail
    ; 6: ADJ moves sp below the break without a test, and a pop there succeeds.
    PUSH 6
    POPACC
    PUSH 6              ; SBRK to the top of the heap, above where sp is about to go
    PUSH 0x1F00
    PUSH 6
    PUSH 0
    SYS 2
    SUB
    SYS 2
    DROP
    ADJ -64
    DROP
    ADJ 63
    PUSH 6              ; and back down to 0x1800
    PUSH 0x1800
    PUSH 6
    PUSH 0
    SYS 2
    SUB
    SYS 2
    PUSH 0x1F00         ; the previous break
    SEQ
    JZ fail
    ; 7: a STOREB into the next opcode changes what runs: the NEG below runs as NOT (0x23).
    PUSH 7
    POPACC
    PUSH patch
    PUSH 0x1223
    STOREB
patch:
    NEG
    PUSH 0xFFFFEDDC     ; NOT 0x1223 (NEG would give 0xFFFFEDDD)
    SEQ
    JZ fail
    ; 8 to 11: signed division truncates toward zero; 0x80000000 by -1 does not trap.
    PUSH 8
    POPACC
    PUSH -7
    PUSH 2
    DIV
    PUSH -3
    SEQ
    JZ fail
    PUSH 9
    POPACC
    PUSH -7
    PUSH 2
    REM
    PUSH -1
    SEQ
    JZ fail
    PUSH 10
    POPACC
    PUSH 0x80000000
    PUSH -1
    DIV
    PUSH 0x80000000
    SEQ
    JZ fail
    PUSH 11
    POPACC
    PUSH 0x80000000
    PUSH -1
    REM
    JNZ fail
    ; 12: CALL, ENTER, LEA, LEAVE: the callee's leftovers vanish, acc carries the result.
    PUSH 12
    POPACC
    PUSH 0xABCD         ; marker under the call
    PUSH 10
    PUSH 3
    CALL minus
    ADJ 2
    PUSHACC
    PUSH 7
    SEQ
    JZ fail
    PUSH 0xABCD
    SEQ
    JZ fail
    ; 13: CALLI calls through a popped address.
    PUSH 13
    POPACC
    PUSH 20
    PUSH 5
    PUSH minus
    CALLI
    ADJ 2
    PUSHACC
    PUSH 15
    SEQ
    JZ fail
    ; 14: JNZ falls through on 0 and jumps otherwise.
    PUSH 14
    POPACC
    PUSH 0
    JNZ fail
    PUSH 5
    JNZ jumped
    JMP fail
jumped:
    ; 15: a system call's result replaces its words.
    PUSH 15
    POPACC
    PUSH 1              ; SYS_WRITE
    PUSH 1
    PUSH okmsg
    PUSH 3
    SYS 4
    PUSH 3
    SEQ
    JZ fail
    PUSH 0              ; SYS_EXIT
    PUSH 0
    SYS 2
fail:
    HALT

; (a b) -> a - b in acc; leaves junk on its stack for LEAVE to discard.
minus:
    ENTER 8
    LEA 12
    LOADW
    LEA 8
    LOADW
    SUB
    POPACC
    PUSH 99
    PUSH 98
    LEAVE

.data
buf:    .word 0, 0
words:  .word 0x11111111, 0x22222222, 0x33333333
okmsg:  .ascii "ok\n"
