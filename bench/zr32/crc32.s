; crc32: bit-at-a-time reflected CRC-32 (polynomial 0xEDB88320, start 0xFFFFFFFF, final
; inversion) of CRC_REPS back-to-back copies of a CRC_BUF_SIZE-byte buffer of pseudo-random
; bytes, plus the check value of "123456789".  Shifts, exclusive-or and a branch per bit.
; Prints "crc32: size=S reps=R check=ok crc=0xHHHHHHHH".
.target zr32

.equ CRC_BUF_SIZE, 65536
.equ CRC_REPS, 1024
.equ CRC_SEED, 12345
.equ CRC_POLY, 0xEDB88320

.code
_start:
        CALL main
        MOV r2, r1
        LI r1, 0                ; SYS_EXIT with main's result
        SYS

; crc_feed(r2 = crc, r3 = bytes, r4 = count) -> r1 = crc after the bytes
crc_feed:
        MOV r1, r2
        BEQ r4, r0, crc_feed_done
        ADD r4, r3, r4          ; end of the bytes
        LI r7, CRC_POLY
crc_feed_byte:
        LBU r5, [r3]
        XOR r1, r1, r5
        LI r6, 8                ; bits left
crc_feed_bit:
        AND r5, r1, 1
        SRL r1, r1, 1
        BEQ r5, r0, crc_feed_even
        XOR r1, r1, r7
crc_feed_even:
        SUB r6, r6, 1
        BNE r6, r0, crc_feed_bit
        ADD r3, r3, 1
        BNE r3, r4, crc_feed_byte
crc_feed_done:
        RET

main:
        ENTER 12                ; [fp-4] = rep, [fp-8] = crc, [fp-12] = check
        ; the buffer: x = x * 1664525 + 1013904223, byte = bits 31..24 of x
        LI r2, CRC_SEED
        LI r3, message
        LI r4, message + CRC_BUF_SIZE
main_fill:
        MUL r2, r2, 1664525
        ADD r2, r2, 1013904223
        SRL r5, r2, 24
        SB r5, [r3]
        ADD r3, r3, 1
        BNE r3, r4, main_fill

        LI r2, 0xFFFFFFFF
        LI r3, check_digits
        LI r4, 9
        CALL crc_feed
        XOR r1, r1, 0xFFFFFFFF
        SW r1, [fp + -12]

        LI r2, 0xFFFFFFFF
        SW r2, [fp + -8]
        SW r0, [fp + -4]
main_rep:
        LW r2, [fp + -8]
        LI r3, message
        LI r4, CRC_BUF_SIZE
        CALL crc_feed
        SW r1, [fp + -8]
        LW r2, [fp + -4]
        ADD r2, r2, 1
        SW r2, [fp + -4]
        LI r3, CRC_REPS
        BLTU r2, r3, main_rep

        LI r2, s_size
        CALL put_str
        LI r2, CRC_BUF_SIZE
        CALL put_dec
        LI r2, s_reps
        CALL put_str
        LI r2, CRC_REPS
        CALL put_dec
        LI r2, s_check
        CALL put_str
        LI r2, s_ok
        LW r3, [fp + -12]
        LI r4, 0xCBF43926
        BEQ r3, r4, main_check_known
        LI r2, s_fail
main_check_known:
        CALL put_str
        LI r2, s_crc
        CALL put_str
        LW r2, [fp + -8]
        XOR r2, r2, 0xFFFFFFFF
        CALL put_hex8
        LI r2, s_newline
        CALL put_str
        CALL write_line
        LI r1, 0
        LEAVE

.data
check_digits: .ascii "123456789"
s_size:    .asciz "crc32: size="
s_reps:    .asciz " reps="
s_check:   .asciz " check="
s_ok:      .asciz "ok"
s_fail:    .asciz "FAIL"
s_crc:     .asciz " crc=0x"
s_newline: .asciz "\n"
message:   .space CRC_BUF_SIZE

.code

.include "output.s"
