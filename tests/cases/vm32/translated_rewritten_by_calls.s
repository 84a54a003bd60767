; Translated code rewritten by system calls: a file read whose buffer is the operand of a PUSH
; in a hot loop, and the system-information call, whose closing zero lands on such an operand.
; Each loop runs 1000 passes and is rewritten after the 500th, so the old operand is added 500
; times and the new one 500 times; a stale translation would keep adding the old.
; @options: --stats
; @stdout: 2000
; @stdout: 1000
; @expect-file: operand.bin \x03\x00\x00\x00
; @stderr: [tuqrun] translated_rewritten_by_calls.zre: TUQ-VM32, 56389 instructions, host X s
.target vm32
.include "vm32/sys.s"
_start:
    PUSH fd                 ; the new operand goes to a file first, to be read back
    PUSH SYS_OPEN
    PUSH file_name
    PUSH OPEN_WRITE
    SYS 3
    STOREW
    DROP
    PUSH SYS_WRITE
    PUSH fd
    LOADW
    PUSH three
    PUSH 4
    SYS 4
    DROP
    PUSH SYS_CLOSE
    PUSH fd
    LOADW
    SYS 2
    DROP
    PUSH fd
    PUSH SYS_OPEN
    PUSH file_name
    PUSH OPEN_READ
    SYS 3
    STOREW
    DROP

    PUSH count              ; SYS_READ of four bytes over the operand: PUSH 1 becomes PUSH 3
    PUSH 1000
    STOREW
    DROP
by_read:
    CALL count_down
    PUSH sum
    PUSH sum
    LOADW
read_site:
    PUSH 1
    ADD
    STOREW
    DROP
    CALL read_at_half       ; returns into the loop's code translated before the read
    PUSH count
    LOADW
    JNZ by_read
    PUSH sum
    CALL print_sum

    PUSH count              ; SYS_SYSINFO into one byte: its zero makes PUSH 2 a PUSH 0
    PUSH 1000
    STOREW
    DROP
by_info:
    CALL count_down
    PUSH sum
    PUSH sum
    LOADW
info_site:
    PUSH 2
    ADD
    STOREW
    DROP
    CALL info_at_half
    PUSH count
    LOADW
    JNZ by_info
    PUSH sum
    CALL print_sum
    PUSH SYS_EXIT
    PUSH 0
    SYS 2

; count_down(): one pass fewer to go.
count_down:
    ENTER 0
    PUSH count
    PUSH count
    LOADW
    PUSH 1
    SUB
    STOREW
    DROP
    LEAVE

; read_at_half(): with 500 passes to go, reads the file's four bytes over read_site's operand.
read_at_half:
    ENTER 0
    PUSH count
    LOADW
    PUSH 500
    SUB
    JNZ read_at_half_done
    PUSH SYS_READ
    PUSH fd
    LOADW
    PUSH read_site + 1
    PUSH 4
    SYS 4
    DROP
read_at_half_done:
    LEAVE

; info_at_half(): with 500 passes to go, has the system text's zero written over info_site's
; operand.
info_at_half:
    ENTER 0
    PUSH count
    LOADW
    PUSH 500
    SUB
    JNZ info_at_half_done
    PUSH SYS_SYSINFO
    PUSH info_site + 1
    PUSH 1
    SYS 3
    DROP
info_at_half_done:
    LEAVE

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
fd: .word 0
three: .word 3
file_name: .asciz "operand.bin"
