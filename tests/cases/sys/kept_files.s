; Data written to files and never closed reaches them however the runs end: a child that
; faults, then the parent faulting too.  The child's descriptor stays open in the shared table,
; so the parent can go on writing through it.
.target zr32
; @aux: writer.s
; @stderr-raw: \n
; @stderr: writer.zre: Segmentation fault at 0x00000000 (pc=0x0000102C)
; @stderr-raw: \n
; @stderr: kept_files.zre: Segmentation fault at 0x00000004 (pc=0x00001058)
; @exit: 139
; @expect-file: parent.txt from parent
; @expect-file: child.txt from child and parent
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
    LI r1, 1            ; descriptor 4 is the child's file
    LI r2, 4
    LI r3, more
    LI r4, 11
    SYS
    LW r1, [4]
.data
name:  .asciz "parent.txt"
text:  .ascii "from parent"
child: .asciz "writer.zre"
more:  .ascii " and parent"
