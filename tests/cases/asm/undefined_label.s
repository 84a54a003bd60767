; An undefined label stops the assembly; the message names file, line and column.
; @assemble-error: undefined_label.s:6:21: error: undefined label 'missing'
        .target zr32
_start: LI      r1, 0
        LI      r2, 0
        BEQ r1, r2, missing
        SYS
