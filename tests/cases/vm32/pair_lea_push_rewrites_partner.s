; Code on the stack whose LEA pushes its result onto the LOADW that follows it: the pushed word
; 57 turns that byte into POPACC and the next one into HALT, so the run pops 57 into acc and
; halts with it.  Addresses are taken from fp = S, the slot that ENTER 0 saves fp in.
; @options: --stats
; @exit: 57
; @stderr: [tuqrun] pair_lea_push_rewrites_partner.zre: TUQ-VM32, 21 instructions, host X s
.target vm32
.stack 256
.heap 256
    ENTER 0
    LEA -65         ; the code: LEA k at S-65, LOADW at S-60
    PUSH 2
    STOREB
    DROP
    LEA -64         ; k = 57 - fp, so that the LEA pushes 57
    PUSH 57
    LEA 0
    SUB
    STOREW
    DROP
    LEA -60
    PUSH 6
    STOREB
    DROP
    ADJ -13         ; sp = S-52
    LEA -65
    CALLI           ; return address at S-56; the LEA then pushes into S-60
