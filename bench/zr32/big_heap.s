; big_heap: the hello program with a header that asks for a 1 GiB heap; it should load
; as fast as the default one.
.target zr32
.heap 0x40000000

.code
_start:
        LI r1, 1                ; SYS_WRITE
        LI r2, 1                ; standard output
        LI r3, greeting
        LI r4, greeting_end - greeting
        SYS
        LI r1, 0                ; SYS_EXIT
        LI r2, 0
        SYS

.data
greeting:     .ascii "hello\n"
greeting_end:
