; The depth limit holds for the stack machine too: a program that spawns itself for ever ends
; with 64 runs below the top-level one, the deepest refused with -11.
.target vm32
.stack 4096
.heap 4096
; @exit: 64
_start: PUSH    7
        PUSH    self
        PUSH    0
        SYS     3               ; the child's id, or an error
        DUP
        PUSH    0
        SLT
        JNZ     refused
        PUSH    8
        SWAP
        SYS     2               ; its status: the runs below it
        PUSH    1
        ADD
        PUSH    0
        SWAP
        SYS     2
refused:
        PUSH    11              ; -11 here ends with 0
        ADD
        PUSH    0
        SWAP
        SYS     2

        .data
self:   .asciz  "vm_spawn_depth.zre"
