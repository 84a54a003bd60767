; udp_echo PORT
; A UDP echo service: waits for datagrams on PORT and answers each one, unchanged, to the
; address and port it came from.  Try it with
;   nc -u 127.0.0.1 PORT
.target zr32

.equ SYS_EXIT, 0
.equ SYS_WRITE, 1
.equ SYS_SOCKET, 17
.equ SYS_BIND, 19
.equ SYS_SENDTO, 25
.equ SYS_RECVFROM, 26
.equ BUF_SIZE, 65536

_start:
    MOV r14, sp                 ; argument block: count, pointer array, strings
    LW r2, [r14]
    LI r3, 2
    BLT r2, r3, usage
    LW r2, [r14 + 12]           ; the port's text
    CALL atoi
    MOV r10, r1

    LI r1, SYS_SOCKET
    LI r2, 2                    ; datagram
    SYS
    BLT r1, r0, fail
    MOV r9, r1
    LI r1, SYS_BIND
    MOV r2, r9
    MOV r3, r10
    SYS
    BNE r1, r0, fail

    LI r1, SYS_WRITE
    LI r2, 1
    LI r3, listening
    LI r4, listening_end - listening
    SYS
    MOV r2, r10
    LI r3, 1
    CALL print_num

next_datagram:
    LI r1, SYS_RECVFROM         ; the sender's address and port land in `sender`
    MOV r2, r9
    LI r3, buf
    LI r4, BUF_SIZE
    LI r5, sender
    SYS
    BLT r1, r0, fail
    MOV r4, r1
    LI r1, SYS_SENDTO           ; and the same record sends the answer back
    MOV r2, r9
    LI r3, buf
    LI r5, sender
    SYS
    BRA next_datagram

fail:                           ; r1 = the error number
    MOV r15, r1
    LI r1, SYS_WRITE
    LI r2, 2
    LI r3, failed
    LI r4, failed_end - failed
    SYS
    MOV r2, r15
    LI r3, 2
    CALL print_num
    LI r1, SYS_EXIT
    LI r2, 1
    SYS

usage:
    LI r1, SYS_WRITE
    LI r2, 2
    LI r3, usage_text
    LI r4, usage_end - usage_text
    SYS
    LI r1, SYS_EXIT
    LI r2, 2
    SYS

; atoi: r2 = address of a decimal text; returns its value in r1.  Uses r3, r4.
atoi:
    LI r1, 0
atoi_digit:
    LBU r3, [r2]
    LI r4, '0'
    BLT r3, r4, atoi_done
    LI r4, '9'
    BGT r3, r4, atoi_done
    MUL r1, r1, 10
    ADD r1, r1, r3
    SUB r1, r1, '0'
    ADD r2, r2, 1
    BRA atoi_digit
atoi_done:
    RET

; print_num: writes r2 as a signed decimal number and a newline to descriptor r3.  Uses r1..r8.
print_num:
    MOV r7, r3
    LI r6, numbuf + 15
    LI r1, 10
    SB r1, [r6]
    MOV r8, r2
    LI r5, 0
    BGE r8, r0, digits
    LI r5, 1
    SUB r8, r0, r8
digits:
    SUB r6, r6, 1
    REMU r1, r8, 10
    ADD r1, r1, '0'
    SB r1, [r6]
    DIVU r8, r8, 10
    BNE r8, r0, digits
    BEQ r5, r0, print_out
    SUB r6, r6, 1
    LI r1, '-'
    SB r1, [r6]
print_out:
    LI r1, SYS_WRITE
    MOV r2, r7
    MOV r3, r6
    LI r4, numbuf + 16
    SUB r4, r4, r6
    SYS
    RET

.data
listening: .ascii "udp_echo: listening on port "
listening_end:
failed: .ascii "udp_echo: network error "
failed_end:
usage_text: .ascii "usage: udp_echo PORT\n"
usage_end:
numbuf: .space 16
.align 4
sender: .word 0, 0              ; address (host order), port in the low half
buf: .space BUF_SIZE
