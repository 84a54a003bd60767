; Data written to files and never closed reaches them however the runs end: a child that
; faults, then the parent faulting too.
.target zr32
; @aux: writer.s
; @stderr-raw: \n
; @stderr: writer.zre: Segmentation fault at 0x00000000 (pc=0x0000102C)
; @stderr-raw: \n
; @stderr: kept_files.zre: Segmentation fault at 0x00000004 (pc=0x00001040)
; @exit: 139
; @expect-file: parent.txt from parent
; @expect-file: child.txt from child
_start:
    LI r1, 3
    LI r2, name
    LI r3, 1
    SYS
    MOV r2, r1
    LI r1, 1
    LI r3, text
    LI r4, 11
    SYS
    LI r1, 7            ; the child's run ends with its fault
    LI r2, child
    LI r3, 0
    SYS
    LW r1, [4]
.data
name:  .asciz "parent.txt"
text:  .ascii "from parent"
child: .asciz "writer.zre"
