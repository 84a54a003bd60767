; A child run nested inside SYS_SPAWN has its own machine: the parent's acc, frame, stack and
; instruction count are intact after the child faulted, and each run prints its own line.
; @options: --stats
; @aux: nest_child.s
; @stdout: child
; @stdout: parent ok
; @stderr-raw: \n
; @stderr: nest_child.zre: Divide by zero at 0x00001033 (pc=0x00001034)
; @stderr: [tuqrun] nest_child.zre: TUQ-VM32, 14 instructions, host X s
; @stderr: [tuqrun] nested_run.zre: TUQ-VM32, 34 instructions, host X s
.target vm32
_start:
    ENTER 4
    PUSH 0x77
    POPACC
    PUSH 0xABCD         ; marker under the call
    PUSH 7              ; SYS_SPAWN
    PUSH child
    PUSH 0
    SYS 3               ; the child's id
    PUSH 8              ; SYS_WAIT
    SWAP
    SYS 2               ; the child's status
    PUSH 139
    SEQ
    JZ fail
    PUSHACC
    PUSH 0x77
    SEQ
    JZ fail
    PUSH 0xABCD
    SEQ
    JZ fail
    LEA 4               ; fp still frames the argument count
    LOADW
    PUSH 1
    SEQ
    JZ fail
    PUSH 1              ; SYS_WRITE
    PUSH 1
    PUSH text
    PUSH 10
    SYS 4
    PUSH 0              ; SYS_EXIT
    PUSH 0
    SYS 2
fail:
    HALT
.data
child: .asciz "nest_child.zre"
text:  .ascii "parent ok\n"
