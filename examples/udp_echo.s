; udp_echo PORT [DATAGRAMS]
; A UDP echo service: waits for datagrams on PORT and answers each one, unchanged, to the
; address and port it came from.  With DATAGRAMS it ends (status 0) after answering that many;
; without, it answers until stopped.  Try it with
;   nc -u 127.0.0.1 PORT
.target zr32
.include "zr32/sys.s"

.equ BUF_SIZE, 65536

_start:
    MOV r14, sp                 ; argument block: count, pointer array, strings
    LW r2, [r14]
    LI r3, 2
    BLT r2, r3, usage
    LW r2, [r14 + 12]           ; the port's text
    CALL atoi
    MOV r10, r1
    LI r8, 0                    ; datagrams left to answer; 0: no limit
    LW r2, [r14]
    LI r3, 3
    BLT r2, r3, open
    LW r2, [r14 + 16]           ; DATAGRAMS
    CALL atoi
    MOV r8, r1
open:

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
    MOV r12, r8                 ; print_num uses r8
    CALL print_num
    MOV r8, r12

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
    BEQ r8, r0, next_datagram
    SUB r8, r8, 1
    BNE r8, r0, next_datagram
    LI r1, SYS_EXIT
    LI r2, 0
    SYS

.include "zr32/print.s"
.include "lib/exits.s"

.data
listening: .ascii "udp_echo: listening on port "
listening_end:
failed: .ascii "udp_echo: network error "
failed_end:
usage_text: .ascii "usage: udp_echo PORT [DATAGRAMS]\n"
usage_end:
.align 4
sender: .word 0, 0              ; address (host order), port in the low half
buf: .space BUF_SIZE
