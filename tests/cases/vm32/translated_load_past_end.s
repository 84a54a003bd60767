; A hot loop that walks a pointer up through memory a page at a time, loading a word from each
; page: the first load past the end of memory faults at its address, with the LOADW's pc past
; it and every instruction counted.
; @options: --stats
; @exit: 139
; @stderr-raw: \n
; @stderr: translated_load_past_end.zre: Segmentation fault at 0x001033FC (pc=0x00001007)
; @stderr: [tuqrun] translated_load_past_end.zre: TUQ-VM32, 6177 instructions, host X s
.target vm32
.stack 4096
.heap 1048576
    PUSH 0x1FFC             ; the pointer
pass:
    DUP
    LOADW
    POPACC
    PUSH 1024
    ADD
    JMP pass
