; Hot loops that rewrite their own code, once through each write path: a store, a block copy
; and a read call.  Each pass adds the operand of a PUSH that the pass before rewrote, so a
; stale copy of the code (the operand as first seen) would add zeros; memory is what runs.
; @options: --stats
; @stdin: ABCDEFGHI
; @stdout: 500499
; @stdout: 500499
; @stdout: 13815756
; @stderr: [tuqrun] translated_code_rewritten.zre: TUQ-VM32, 44825 instructions, host X s
.target vm32
.include "vm32/sys.s"
_start:
    PUSH count              ; warm up: 1000 passes of a plain countdown
    PUSH 1000
    STOREW
    DROP
warm:
    PUSH count
    PUSH count
    LOADW
    PUSH 1
    SUB
    STOREW
    JNZ warm

    PUSH count              ; by STOREW: the PUSH takes this pass's count for the next pass
    PUSH 1000
    STOREW
    DROP
by_store:
    PUSH sum
    PUSH sum
    LOADW
stored:
    PUSH 0
    ADD
    STOREW
    DROP
    PUSH stored + 1
    PUSH count
    LOADW
    STOREW
    DROP
    PUSH count
    PUSH count
    LOADW
    PUSH 1
    SUB
    STOREW
    JNZ by_store
    PUSH sum
    CALL print_sum

    PUSH count              ; by BCOPY: the same with a block copy of the count
    PUSH 1000
    STOREW
    DROP
by_copy:
    PUSH sum
    PUSH sum
    LOADW
copied:
    PUSH 0
    ADD
    STOREW
    DROP
    PUSH copied + 1
    PUSH count
    BCOPY 4
    DROP
    PUSH count
    PUSH count
    LOADW
    PUSH 1
    SUB
    STOREW
    JNZ by_copy
    PUSH sum
    CALL print_sum

    PUSH count              ; by SYS_READ: a console read of 4 bytes brings 3 and a zero
    PUSH 4
    STOREW
    DROP
by_read:
    PUSH sum
    PUSH sum
    LOADW
read_into:
    PUSH 0
    ADD
    STOREW
    DROP
    PUSH SYS_READ
    PUSH STDIN
    PUSH read_into + 1
    PUSH 4
    SYS 4
    DROP
    PUSH count
    PUSH count
    LOADW
    PUSH 1
    SUB
    STOREW
    JNZ by_read
    PUSH sum
    CALL print_sum
    PUSH SYS_EXIT
    PUSH 0
    SYS 2

; print_sum(p): prints the word at p on a line of its own and clears it.
print_sum:
    ENTER 0
    PUSH STDOUT
    LEA 8
    LOADW
    LOADW
    CALL print_num
    ADJ 2
    LEA 8
    LOADW
    PUSH 0
    STOREW
    DROP
    LEAVE
.include "vm32/print.s"
.data
count: .word 0
sum: .word 0
