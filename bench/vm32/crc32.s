; crc32: bit-at-a-time reflected CRC-32 (polynomial 0xEDB88320, start 0xFFFFFFFF, final
; inversion) of CRC_REPS back-to-back copies of a CRC_BUF_SIZE-byte buffer of pseudo-random
; bytes, plus the check value of "123456789".  Shifts, exclusive-or and a branch per bit.
; Counts stay below 2^31, so the machine's signed compares give the unsigned answers.
; Prints "crc32: size=S reps=R check=ok crc=0xHHHHHHHH".
.target vm32

.equ CRC_BUF_SIZE, 65536
.equ CRC_REPS, 1024
.equ CRC_SEED, 12345
.equ CRC_POLY, 0xEDB88320

.code
_start:
        CALL main
        PUSH 0                  ; SYS_EXIT with main's result
        PUSHACC
        SYS 2

; crc_feed(crc, bytes, count) -> acc = crc after the bytes
crc_feed:
        ENTER 8                 ; [fp-4] = i, [fp-8] = bit; crc at fp+16, bytes fp+12, count fp+8
        LEA -4                  ; i = 0
        PUSH 0
        STOREW
        DROP
crc_feed_byte:
        LEA -4                  ; while i < count
        LOADW
        LEA 8
        LOADW
        SLT
        JZ crc_feed_done
        LEA 16                  ; crc ^= bytes[i] (a byte load sign-extends: keep 8 bits)
        DUP
        LOADW
        LEA 12
        LOADW
        LEA -4
        LOADW
        ADD
        LOADB
        PUSH 255
        AND
        XOR
        STOREW
        DROP
        LEA -8                  ; bit = 0
        PUSH 0
        STOREW
        DROP
crc_feed_bit:
        LEA 16                  ; if crc & 1
        LOADW
        PUSH 1
        AND
        JZ crc_feed_even
        LEA 16                  ; crc = (crc >> 1) ^ CRC_POLY
        LEA 16
        LOADW
        PUSH 1
        SRL
        PUSH CRC_POLY
        XOR
        STOREW
        DROP
        JMP crc_feed_bit_next
crc_feed_even:
        LEA 16                  ; crc = crc >> 1
        LEA 16
        LOADW
        PUSH 1
        SRL
        STOREW
        DROP
crc_feed_bit_next:
        LEA -8                  ; bit++, while bit < 8
        DUP
        LOADW
        PUSH 1
        ADD
        STOREW
        PUSH 8
        SLT
        JNZ crc_feed_bit
        LEA -4                  ; i++
        DUP
        LOADW
        PUSH 1
        ADD
        STOREW
        DROP
        JMP crc_feed_byte
crc_feed_done:
        LEA 16
        LOADW
        POPACC
        LEAVE

main:
        ENTER 16                ; [fp-4] = i, rep; [fp-8] = x; [fp-12] = crc; [fp-16] = check
        LEA -8                  ; x = CRC_SEED
        PUSH CRC_SEED
        STOREW
        DROP
        LEA -4                  ; i = 0
        PUSH 0
        STOREW
        DROP
main_fill:
        LEA -8                  ; x = x * 1664525 + 1013904223
        LEA -8
        LOADW
        PUSH 1664525
        MUL
        PUSH 1013904223
        ADD
        STOREW
        DROP
        PUSH message            ; message[i] = x >> 24
        LEA -4
        LOADW
        ADD
        LEA -8
        LOADW
        PUSH 24
        SRL
        STOREB
        DROP
        LEA -4                  ; i++, while i < CRC_BUF_SIZE
        DUP
        LOADW
        PUSH 1
        ADD
        STOREW
        PUSH CRC_BUF_SIZE
        SLT
        JNZ main_fill

        LEA -16                 ; check = crc_feed(~0, "123456789", 9) ^ ~0
        PUSH 0xFFFFFFFF
        PUSH check_digits
        PUSH 9
        CALL crc_feed
        ADJ 3
        PUSHACC
        PUSH 0xFFFFFFFF
        XOR
        STOREW
        DROP

        LEA -12                 ; crc = ~0
        PUSH 0xFFFFFFFF
        STOREW
        DROP
        LEA -4                  ; rep = 0
        PUSH 0
        STOREW
        DROP
main_rep:
        LEA -12                 ; crc = crc_feed(crc, message, CRC_BUF_SIZE)
        LEA -12
        LOADW
        PUSH message
        PUSH CRC_BUF_SIZE
        CALL crc_feed
        ADJ 3
        PUSHACC
        STOREW
        DROP
        LEA -4                  ; rep++, while rep < CRC_REPS
        DUP
        LOADW
        PUSH 1
        ADD
        STOREW
        PUSH CRC_REPS
        SLT
        JNZ main_rep

        PUSH s_size
        CALL put_str
        ADJ 1
        PUSH CRC_BUF_SIZE
        CALL put_dec
        ADJ 1
        PUSH s_reps
        CALL put_str
        ADJ 1
        PUSH CRC_REPS
        CALL put_dec
        ADJ 1
        PUSH s_check
        CALL put_str
        ADJ 1
        LEA -16
        LOADW
        PUSH 0xCBF43926
        SEQ
        JZ main_check_failed
        PUSH s_ok
        JMP main_check_known
main_check_failed:
        PUSH s_fail
main_check_known:
        CALL put_str
        ADJ 1
        PUSH s_crc
        CALL put_str
        ADJ 1
        LEA -12
        LOADW
        PUSH 0xFFFFFFFF
        XOR
        CALL put_hex8
        ADJ 1
        PUSH s_newline
        CALL put_str
        ADJ 1
        CALL write_line
        PUSH 0
        POPACC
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
