; The program break: 0 reads it, it reaches heap_limit exactly and no further, it goes down to
; 4096 and no further, and the stack's room follows it.
.target zr32
.stack 8192
.heap 8192
; @stdout: 0
; @stdout: -12
; @stdout: 0
; @stdout: 0
; @stdout: -12
; @stdout: 4096
; @stdout: 4096
; @stdout: 0
; @stderr-raw: \n
; @stderr: sbrk.zre: Stack overflow at 0x00003FFC (pc=0x000010E8)
; @exit: 139
_start:
    LW r2, [r13 + 4]    ; the pointer array
    LW r2, [r2]         ; argv[0], the last string: its zero is the last byte of memory
find_end:
    LBU r3, [r2]
    ADD r2, r2, 1
    BNE r3, r0, find_end
    SUB r11, r2, 8192   ; heap_limit = mem_size - stack size
    LI r1, 6
    LI r2, 0
    SYS
    MOV r10, r1         ; the starting break

    LI r1, 6            ; up to heap_limit: returns the old break
    SUB r2, r11, r10
    SYS
    SUB r1, r1, r10
    CALL print_num
    LI r1, 6            ; one byte more: -12
    LI r2, 1
    SYS
    CALL print_num
    LI r1, 6            ; unchanged by the refusal
    LI r2, 0
    SYS
    SUB r1, r1, r11
    CALL print_num
    LI r1, 6            ; down to 4096, below the starting break
    LI r2, 4096
    SUB r2, r2, r11
    SYS
    SUB r1, r1, r11
    CALL print_num
    LI r1, 6            ; one byte lower: -12
    LI r2, -1
    SYS
    CALL print_num
    LI r1, 6
    LI r2, 0
    SYS
    CALL print_num
    LI r1, 6            ; back up to heap_limit
    SUB r2, r11, 4096
    SYS
    CALL print_num
    LI r1, 6
    LI r2, 0
    SYS
    SUB r1, r1, r11
    CALL print_num
push_more:              ; the stack may now reach heap_limit and no lower
    PUSH r0
    BRA push_more

.include "lib/print_num.s"

.data
