; Child of kept_files: writes a file it never closes, then faults.
.target zr32
_start:
    LI r1, 3
    LI r2, name
    LI r3, 1
    SYS
    MOV r2, r1
    LI r1, 1
    LI r3, text
    LI r4, 10
    SYS
    LW r1, [0]
.data
name: .asciz "child.txt"
text: .ascii "from child"
