; CALLI to 0 pushes its return address, then the next pass of the loop rejects the target
; before counting anything.
; @options: --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: calli_zero.zre: Bad jump at 0x00000000 (pc=0x00000000)
; @stderr: [tuqrun] calli_zero.zre: TUQ-VM32, 2 instructions, host X s
.target vm32
    PUSH 0
    CALLI
