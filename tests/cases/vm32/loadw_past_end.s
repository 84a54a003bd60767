; A word access tests all four bytes: at 0x1FFE (memory ends at 0x2000) it faults at its address.
; @options: --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: loadw_past_end.zre: Segmentation fault at 0x00001FFE (pc=0x00001006)
; @stderr: [tuqrun] loadw_past_end.zre: TUQ-VM32, 2 instructions, host X s
.target vm32
.stack 256
.heap 256
    PUSH 0x1FFE
    LOADW
