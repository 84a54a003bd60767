; Loads and stores: sign and zero extension, little-endian order, any alignment, the last bytes
; of memory and every address form.  A failed check ends the run with its number as the status.
; @stdout: ok
.target zr32
.stack 4096
.heap 4096
.equ MEM_END, 0x4000            ; the memory size these sizes give a small program

_start:
        ; First past the translator's warm-up, so that what follows runs as translated code.
        LI r6, 2100
warm_up:
        SUB r6, r6, 1
        BNE r6, r0, warm_up
        LI r10, bytes           ; 80 7F FF 01 02 03 04 05
        LI r8, 1
        LB r4, [r10]
        LI r7, -128
        BNE r4, r7, fail
        LI r8, 2
        LBU r4, [r10]
        LI r7, 0x80
        BNE r4, r7, fail
        LI r8, 3
        LH r4, [r10]            ; 0x7F80: positive
        LI r7, 0x7F80
        BNE r4, r7, fail
        LI r8, 4
        LH r4, [r10 + 1]        ; 0xFF7F, odd address
        LI r7, 0xFFFFFF7F
        BNE r4, r7, fail
        LI r8, 5
        LHU r4, [r10 + 1]
        LI r7, 0xFF7F
        BNE r4, r7, fail
        LI r8, 6
        LW r4, [r10 + 1]        ; unaligned word
        LI r7, 0x0201FF7F
        BNE r4, r7, fail
        LI r8, 7
        LI r11, 2
        LW r4, [r10 + r11]      ; rs1 + rs2
        LI r7, 0x030201FF
        BNE r4, r7, fail
        LI r8, 8
        LW r4, [r10 + r11 + 2]  ; rs1 + rs2 + imm
        LI r7, 0x05040302
        BNE r4, r7, fail
        LI r8, 9
        LW r4, [bytes + 4]      ; absolute
        LI r7, 0x05040302
        BNE r4, r7, fail

        LI r8, 10               ; the last word and the last byte of memory
        LI r2, 0x11223344
        SW r2, [MEM_END - 4]
        LW r4, [MEM_END - 4]
        BNE r4, r2, fail
        LI r8, 11
        LBU r4, [MEM_END - 1]
        LI r7, 0x11
        BNE r4, r7, fail

        LI r8, 12               ; SB of r0 stores a zero byte
        SB r0, [r10]
        LW r4, [r10]
        LI r7, 0x01FF7F00
        BNE r4, r7, fail
        LI r8, 13               ; SH at an odd address, low 16 bits, little-endian
        LI r2, 0x12345678
        SH r2, [r10 + 5]
        LW r4, [r10 + 4]
        LI r7, 0x05567802
        BNE r4, r7, fail
        LI r8, 14               ; SW at an odd address
        SW r2, [r10 + 1]
        LW r4, [r10]
        LI r7, 0x34567800
        BNE r4, r7, fail

        LI r8, 15               ; LW at 4097 reads bytes 4097..4100 of the code
        LW r4, [4097]
        LW r5, [4096]
        SRL r5, r5, 8
        LBU r6, [4100]
        SHL r6, r6, 24
        OR r5, r5, r6
        BNE r4, r5, fail

        LI r1, 1                ; SYS_WRITE "ok\n"
        LI r2, 1
        LI r3, ok_text
        LI r4, 3
        SYS
        LI r1, 0
        LI r2, 0
        SYS
fail:
        LI r1, 0
        MOV r2, r8
        SYS

.data
bytes:  .byte 0x80, 0x7F, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x05
ok_text: .ascii "ok\n"
