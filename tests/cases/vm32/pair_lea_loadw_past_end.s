; LEA k; LOADW, the read of a local: the LOADW's address test faults at its address, with the
; LOADW's pc, and both instructions count.  Memory ends at 0x2000; fp is 0, so LEA k pushes k.
; @options: --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: pair_lea_loadw_past_end.zre: Segmentation fault at 0x00001FFE (pc=0x00001006)
; @stderr: [tuqrun] pair_lea_loadw_past_end.zre: TUQ-VM32, 2 instructions, host X s
.target vm32
.stack 256
.heap 256
    LEA 0x1FFE
    LOADW
