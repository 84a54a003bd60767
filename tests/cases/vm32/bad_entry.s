; An entry below the first page faults before the first instruction: nothing is counted.
; @options: --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: bad_entry.zre: Bad jump at 0x00000FFF (pc=0x00000FFF)
; @stderr: [tuqrun] bad_entry.zre: TUQ-VM32, 0 instructions, host X s
.target vm32
.entry 4095
    HALT
