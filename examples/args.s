; Prints its arguments (after the program path), one per line.
; @args: one "two words" three
; @stdout: one
; @stdout: two words
; @stdout: three
        .target zr32
        .include "zr32/sys.s"

; At the start r13 (sp) points at the argument count, with the address of the array of
; argument pointers in the word above it.
_start: LW      r6, [sp]            ; argument count
        LW      r7, [sp + 4]        ; array of string addresses
        LI      r8, 1               ; argument 0 is the program path: skip it
next:   BGE     r8, r6, done
        SHL     r9, r8, 2
        LW      r3, [r7 + r9]       ; the string
        CALL    print_line
        ADD     r8, r8, 1
        BRA     next
done:   LI      r1, SYS_EXIT
        LI      r2, 0
        SYS

; Writes the zero-terminated string at r3 and a newline.
print_line:
        LI      r4, 0               ; length
count:  LBU     r10, [r3 + r4]
        BEQ     r10, r0, write
        ADD     r4, r4, 1
        BRA     count
write:  LI      r1, SYS_WRITE
        LI      r2, STDOUT
        SYS
        LI      r1, SYS_WRITE
        LI      r2, 1
        LI      r3, newline
        LI      r4, 1
        SYS
        RET

        .data
newline:
        .byte   '\n'
