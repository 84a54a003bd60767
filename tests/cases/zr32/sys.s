; The system-call gate as ZR-32 sees it: r1 carries the number in and the result out, errors
; come back as negative numbers and the run goes on; SYS costs 4 cycles and the exit call's
; SYS is counted.  A failed check exits with status 1 (and other counts).
; @options: --turbo --stats
; @stdout: ok
; @exit: 42
; @stderr: [tuqrun] sys.zre: ZR-32, 37 instructions, 65 cycles = 0.000 s at 25.0 MHz; host X s (turbo)
.target zr32

_start:
        LI r7, -38              ; numbers above 27: ENOSYS
        LI r1, 28
        SYS
        BNE r1, r7, fail
        LI r1, -1
        SYS
        BNE r1, r7, fail
        LI r1, 5                ; the constant calls: 1, 0, -1
        SYS
        LI r7, 1
        BNE r1, r7, fail
        LI r1, 9
        SYS
        BNE r1, r0, fail
        LI r1, 14
        SYS
        LI r7, -1
        BNE r1, r7, fail
        LI r1, 1                ; write to stdin with a buffer below 4096: the buffer is
        LI r2, 0                ; tested first (EINVAL) ...
        LI r3, 4095
        LI r4, 1
        SYS
        LI r7, -22
        BNE r1, r7, fail
        LI r1, 1                ; ... and with a good buffer the descriptor (EBADF)
        LI r3, ok_text
        SYS
        LI r7, -9
        BNE r1, r7, fail
        LI r1, 1
        LI r2, 1
        LI r4, 3
        SYS
        LI r1, 0                ; SYS_EXIT 42
        LI r2, 42
        SYS
fail:
        LI r1, 0
        LI r2, 1
        SYS

.data
ok_text: .ascii "ok\n"
