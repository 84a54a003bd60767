; A strided byte store loop (k += step, the step in a frame word) that runs off the end of
; memory: the first store past it faults at its address, with the STOREB's pc and every
; instruction counted.
; @options: --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: translated_strided_store_past_end.zre: Segmentation fault at 0x00103CFA (pc=0x00001029)
; @stderr: [tuqrun] translated_strided_store_past_end.zre: TUQ-VM32, 3883 instructions, host X s
.target vm32
.stack 4096
.heap 1048576

_start:
    ENTER 8                 ; [fp-4] = k, [fp-8] = step
    LEA -4
    PUSH 0x2000
    STOREW
    DROP
    LEA -8
    PUSH 4093
    STOREW
    DROP
strike:
    LEA -4                  ; [k] = 0 (a byte)
    LOADW
    PUSH 0
    STOREB
    DROP
    LEA -4                  ; k += step, while k != 0
    DUP
    LOADW
    LEA -8
    LOADW
    ADD
    STOREW
    PUSH 0
    SNE
    JNZ strike
    HALT
