; Stores, block copies and system calls that write the stack's own slots, and loads that read
; them: the word at the top afterwards, read in place (NEG, NOT, LOADW), is always the one in
; memory.  The program prints
; "ok" when every check passes, otherwise it halts with the number of the first failing check.
; @stdin: ABCD
; @stdout: ok
.target vm32
.stack 256
.heap 256

_start:
    ENTER 0                 ; fp = sp: the next push lands at fp-4, then fp-8, ...
    ; 1: STOREW into the slot under the top; DROP brings that slot to the top.
    PUSH 1
    POPACC
    PUSH 1                  ; [fp-4] = 1
    LEA -4                  ; [fp-8] = fp-4
    PUSH 77                 ; [fp-12] = 77
    STOREW                  ; [fp-4] = 77, 77 pushed back at fp-8
    DROP                    ; the top is [fp-4] again
    NEG                     ; read in place
    PUSH -77
    SEQ
    JZ fail
    ; 2: a LOADW whose address is its own slot reads that address back.
    PUSH 2
    POPACC
    LEA -4                  ; [fp-4] = fp-4
    LOADW
    LEA -4
    SEQ
    JZ fail
    ; 3: BCOPY into the slot under the top.
    PUSH 3
    POPACC
    PUSH 1                  ; [fp-4] = 1
    LEA -4                  ; destination fp-4, at fp-8
    PUSH word
    BCOPY 4                 ; [fp-4] = 0x12345678, fp-4 pushed back at fp-8
    DROP
    NOT
    PUSH ~0x12345678
    SEQ
    JZ fail
    ; 4: SYS_READ into the slot at the top once the arguments are popped.
    PUSH 4
    POPACC
    PUSH 1                  ; [fp-4] = 1
    PUSH 2                  ; SYS_READ
    PUSH 0                  ; standard input
    LEA -4                  ; into [fp-4]
    PUSH 4
    SYS 4                   ; "ABC" and its terminating zero over the 1, the count 3 pushed
    PUSH 3
    SEQ
    JZ fail
    NOT                     ; the word under the count, read in place
    PUSH ~0x00434241
    SEQ
    JZ fail
    ; 5: ADJ drops a word unread; the word under it is the top.
    PUSH 5
    POPACC
    PUSH 11
    PUSH 22
    ADJ 1
    NEG
    PUSH -11
    SEQ
    JZ fail
    ; 6: after a call returns, the caller's own word is the top.
    PUSH 6
    POPACC
    PUSH 33
    CALL scribble
    NEG
    PUSH -33
    SEQ
    JZ fail
    PUSH 1                  ; SYS_WRITE "ok\n"
    PUSH 1
    PUSH okmsg
    PUSH 3
    SYS 4
    DROP
    PUSH 0                  ; SYS_EXIT
    PUSH 0
    SYS 2
fail:
    HALT

; Fills its frame with other words and returns.
scribble:
    ENTER 8
    LEA -4
    PUSH 44
    STOREW
    PUSH 55
    LEAVE

.data
word:   .word 0x12345678
okmsg:  .ascii "ok\n"
