; The usual pairs of stack code (here DUP; LOADW) fault as their second instruction alone would:
; the LOADW at its address with its own pc.
; @options: --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: pair_dup_loadw_past_end.zre: Segmentation fault at 0x00001FFD (pc=0x00001007)
; @stderr: [tuqrun] pair_dup_loadw_past_end.zre: TUQ-VM32, 3 instructions, host X s
.target vm32
.stack 256
.heap 256
    PUSH 0x1FFD
    DUP
    LOADW
