; A loop tested at its top (a count that would last longer than memory does) reading words up
; to the end of memory: the first word past the end faults there, with exact counts.
; @options: --turbo --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: loop_top_tested_past_end.zre: Segmentation fault at 0x00012FFE (pc=0x00001018)
; @stderr: [tuqrun] loop_top_tested_past_end.zre: ZR-32, 98303 instructions, 131071 cycles = 0.005 s at 25.0 MHz; host X s (turbo)
.target zr32
.stack 4096
.heap 65536
        LI r2, 0x3002
        LI r3, 100000
        CLR r1
top:    BEQ r3, r0, done
        LW r6, [r2]
        ADD r1, r1, r6
        ADD r2, r2, 4
        SUB r3, r3, 1
        BRA top
done:   LI r1, 0
        SYS
