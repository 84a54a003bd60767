; HALT ends the run with acc read as signed: 0xFFFFFFFF is -1, which the process turns into 1.
; HALT itself is counted.
; @options: --stats
; @exit: 1
; @stderr: [tuqrun] halt_minus_one.zre: TUQ-VM32, 3 instructions, host X s
.target vm32
    PUSH 0xFFFFFFFF
    POPACC
    HALT
