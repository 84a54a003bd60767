; A pop tests only memory: at the end of memory it faults there.  This program's stack starts
; at 0x1FE0 and memory ends at 0x2000.
; @options: --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: drop_at_end.zre: Segmentation fault at 0x00002000 (pc=0x00001006)
; @stderr: [tuqrun] drop_at_end.zre: TUQ-VM32, 2 instructions, host X s
.target vm32
.stack 256
.heap 256
    ADJ 8           ; sp = 0x2000
    DROP
