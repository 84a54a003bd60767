; A source range that runs past the end of memory faults at its start, though the destination
; is fine.  Memory ends at 0x2000.
; @options: --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: bcopy_source_outside.zre: Segmentation fault at 0x00001FFE (pc=0x0000100F)
; @stderr: [tuqrun] bcopy_source_outside.zre: TUQ-VM32, 3 instructions, host X s
.target vm32
.stack 256
.heap 256
    PUSH 0x1800         ; destination
    PUSH 0x1FFE         ; source: 4 bytes would pass 0x2000
    BCOPY 4
