; Code rewritten by system calls in hot loops: a file read whose buffer covers an instruction of
; the loop, and the system-information call, whose closing zero lands on an instruction's
; immediate.  Each loop runs 1000 passes and is rewritten after the 500th, so the old code runs
; 500 times and the new code 500 times; a stale translation would keep the old.  r10 collects
; one bit per loop that ran the new code: 3 when both did.
; @options: --turbo --stats
; @exit: 3
; @expect-file: code.bin \x03\x00\xdc\x05
; @stderr: [tuqrun] self_modifying_calls.zre: ZR-32, 10039 instructions, 14058 cycles = 0.001 s at 25.0 MHz; host X s (turbo)
.target zr32
.include "zr32/sys.s"

_start:
        ; The replacement instruction goes to a file first, to be read back over the loop.
        LI r1, SYS_OPEN
        LI r2, code_file
        LI r3, OPEN_WRITE
        SYS
        MOV r8, r1
        LI r1, SYS_WRITE
        MOV r2, r8
        LI r3, add_three
        LI r4, 4
        SYS
        LI r1, SYS_CLOSE
        MOV r2, r8
        SYS
        LI r1, SYS_OPEN
        LI r2, code_file
        LI r3, OPEN_READ
        SYS
        MOV r8, r1

        ; SYS_READ of four bytes over file_site: ADD r7, r7, 1 becomes ADD r7, r7, 3
        LI r6, 1000
        LI r7, 0
file_loop:
file_site:
        ADD r7, r7, 1
        SUB r6, r6, 1
        LI r5, 500
        BNE r6, r5, file_next
        LI r1, SYS_READ
        MOV r2, r8
        LI r3, file_site
        LI r4, 4
        SYS
file_next:
        BNE r6, r0, file_loop
        LI r5, 2000             ; 500 * 1 + 500 * 3
        BNE r7, r5, info_check
        OR r10, r10, 1

        ; SYS_SYSINFO into a one-byte buffer writes only its zero, over the low byte of the
        ; immediate: ADD r9, r9, 2 becomes ADD r9, r9, 0
info_check:
        LI r6, 1000
        LI r9, 0
info_loop:
info_site:
        ADD r9, r9, 2
        SUB r6, r6, 1
        LI r5, 500
        BNE r6, r5, info_next
        LI r1, SYS_SYSINFO
        LI r2, info_site
        LI r3, 1
        SYS
info_next:
        BNE r6, r0, info_loop
        LI r5, 1000             ; 500 * 2 + 500 * 0
        BNE r9, r5, done
        OR r10, r10, 2

done:
        MOV r1, r10
        HALT

; The replacement word, never run in place.
add_three:
        ADD r7, r7, 3
code_file:
        .asciz "code.bin"
