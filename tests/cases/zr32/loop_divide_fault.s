; A loop over an array whose divisor counts down to zero, reading the cycles each turn: the
; division faults inside the loop's unchecked turns, with the counts of every turn before it
; and of the faulting one so far.
; @options: --turbo --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: loop_divide_fault.zre: Divide error at 0x00001018 (pc=0x00001018)
; @stderr: [tuqrun] loop_divide_fault.zre: ZR-32, 265 instructions, 748 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
.target zr32
        LI r2, table
        LI r3, 37               ; the divisor, down by one a turn
        CLR r1
turn:   RDCYC r9
        SW r9, [r2]
        DIVU r6, r9, r3
        ADD r1, r1, r6
        SUB r3, r3, 1
        ADD r2, r2, 4
        BRA turn

.data
table:  .space 256
