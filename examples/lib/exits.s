;; The two ways out of the network example programs.  A program that includes this file at the
;; end of its code defines its own texts: failed .. failed_end (the words before an error
;; number) and usage_text .. usage_end.

; fail: writes the `failed` text and the error number in r1 to standard error, then exits with
; status 1.
fail:
    MOV r15, r1
    LI r1, SYS_WRITE
    LI r2, 2
    LI r3, failed
    LI r4, failed_end - failed
    SYS
    MOV r2, r15
    LI r3, 2
    CALL print_num
    LI r1, SYS_EXIT
    LI r2, 1
    SYS

; usage: writes the usage text to standard error and exits with status 2.
usage:
    LI r1, SYS_WRITE
    LI r2, 2
    LI r3, usage_text
    LI r4, usage_end - usage_text
    SYS
    LI r1, SYS_EXIT
    LI r2, 2
    SYS
