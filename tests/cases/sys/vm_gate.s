; From the stack machine: arguments it does not supply read as 0, so a write given only its
; number fails the buffer test first; the system text names this target.
.target vm32
; @stdout: TUQ-OS tuqrun 1.1 host vm
; @exit: 22
_start: PUSH    1               ; SYS_WRITE alone: fd 0, buffer 0, length 0
        SYS     1
        PUSH    15              ; SYS_SYSINFO into buf
        PUSH    buf
        PUSH    100
        SYS     3
        PUSH    buf             ; a newline in place of its zero
        ADD
        PUSH    10
        STOREB
        DROP
        PUSH    1
        PUSH    1
        PUSH    buf
        PUSH    26
        SYS     4
        DROP
        NEG                     ; the write's -22 becomes the exit status
        PUSH    0
        SWAP
        SYS     2

        .data
buf:    .space  128
