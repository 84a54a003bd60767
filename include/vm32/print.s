;; Printing routines for TUQ-VM32 programs.  Include this file at the end of the program's code:
;;     .include "vm32/print.s"
;; It adds its own words to the data and goes back to the code section.
;;
;; Calling convention: push the arguments in order, CALL, then ADJ with their count to drop
;; them; the result is in acc.  The routine finds its last argument at fp + 8, the one before at
;; fp + 12.  Only acc and the routine's own data change.

; put_str(fd, s): writes the zero-terminated string at s to descriptor fd.
; acc: the write call's result (bytes written, or a negative error number).
put_str:
        ENTER 0
        PUSH 1                  ; SYS_WRITE
        LEA 12                  ; fd
        LOADW
        LEA 8                   ; s
        LOADW
        LEA 8                   ; p = s; find the zero byte
        LOADW
put_str_scan:
        DUP
        LOADB
        JZ put_str_end
        PUSH 1
        ADD
        JMP put_str_scan
put_str_end:
        LEA 8                   ; length = p - s
        LOADW
        SUB
        SYS 4
        POPACC
        LEAVE

; print_num(fd, v): writes v as a signed decimal number and a newline to descriptor fd.
; acc: the write call's result.
print_num:
        ENTER 4                 ; [fp - 4] n: v made 0 or negative, so that every v has digits
        PUSH pn_pos             ; the text is built backwards from pn_end
        PUSH pn_end
        STOREW
        DROP
        PUSH 10                 ; the newline
        CALL pn_put
        ADJ 1
        LEA -4                  ; n = v < 0 ? v : -v
        LEA 8
        LOADW
        DUP
        PUSH 0
        SLT
        JNZ pn_negative
        NEG
pn_negative:
        STOREW
        DROP
pn_digit:
        PUSH '0'                ; the digit '0' - n % 10 (the remainder is 0 or negative)
        LEA -4
        LOADW
        PUSH 10
        REM
        SUB
        CALL pn_put
        ADJ 1
        LEA -4                  ; n = n / 10, until it is 0
        LEA -4
        LOADW
        PUSH 10
        DIV
        STOREW
        JNZ pn_digit
        LEA 8                   ; the sign
        LOADW
        PUSH 0
        SLT
        JZ pn_write
        PUSH '-'
        CALL pn_put
        ADJ 1
pn_write:
        PUSH 1                  ; SYS_WRITE
        LEA 12                  ; fd
        LOADW
        PUSH pn_pos             ; the text
        LOADW
        PUSH pn_end             ; its length
        PUSH pn_pos
        LOADW
        SUB
        SYS 4
        POPACC
        LEAVE

; pn_put(c): puts the character c before pn_pos and moves pn_pos down.
pn_put:
        ENTER 0
        PUSH pn_pos
        DUP
        LOADW
        PUSH 1
        SUB
        STOREW                  ; leaves the new pn_pos
        LEA 8
        LOADW
        STOREB
        DROP
        LEAVE

        .data
pn_pos:     .word 0
pn_text:    .space 12           ; sign, up to ten digits, newline
pn_end:
        .code
