; fetch HOST PORT [TEXT]
; A TCP client: looks HOST up, connects to it on PORT, sends TEXT (default "hello") and a
; newline, then prints the server's reply up to and including its first newline (or all of it,
; should the server close the connection before sending one) and closes the connection.
.target zr32
.include "zr32/sys.s"

.equ BUF_SIZE, 4096

_start:
    MOV r14, sp                 ; argument block: count, pointer array, strings
    LW r9, [r14]
    LI r3, 3
    BLT r9, r3, usage

    LW r2, [r14 + 12]           ; HOST
    LI r1, SYS_RESOLVE
    SYS
    LI r3, ENOENT               ; addresses from 128.0.0.0 up are negative too: only the
    BEQ r1, r3, unknown_host    ; lookup's own answers mean failure
    LI r3, EINVAL
    BEQ r1, r3, unknown_host
    MOV r10, r1
    LW r2, [r14 + 16]           ; PORT
    CALL atoi
    MOV r11, r1

    LI r15, default_text        ; TEXT, or the default
    LI r3, 4
    BLT r9, r3, have_text
    LW r15, [r14 + 20]
have_text:
    MOV r5, r15                 ; its length, at most BUF_SIZE - 1
    LI r6, BUF_SIZE - 1
    ADD r6, r6, r15
length:
    BEQ r5, r6, measured
    LBU r3, [r5]
    BEQ r3, r0, measured
    ADD r5, r5, 1
    BRA length
measured:
    SUB r5, r5, r15
    LI r6, buf
    BCOPY r6, r15, r5           ; the line: TEXT and a newline
    LI r3, 10
    SB r3, [r6 + r5]
    ADD r5, r5, 1

    LI r1, SYS_SOCKET
    LI r2, 1                    ; stream
    SYS
    BLT r1, r0, fail
    MOV r9, r1
    LI r1, SYS_CONNECT
    MOV r2, r9
    MOV r3, r10
    MOV r4, r11
    SYS
    BNE r1, r0, fail
    LI r6, buf
send_rest:
    LI r1, SYS_SEND
    MOV r2, r9
    MOV r3, r6
    MOV r4, r5
    SYS
    BLT r1, r0, fail
    ADD r6, r6, r1
    SUB r5, r5, r1
    BGT r5, r0, send_rest

reply:
    LI r1, SYS_RECV
    MOV r2, r9
    LI r3, buf
    LI r4, BUF_SIZE
    SYS
    BLT r1, r0, fail
    BEQ r1, r0, closed
    LI r5, buf                  ; the reply ends at its first newline
    ADD r6, r5, r1
    LI r7, 10
find_newline:
    LBU r3, [r5]
    ADD r5, r5, 1
    BEQ r3, r7, last_part
    BNE r5, r6, find_newline
    MOV r4, r1                  ; no newline yet: print it all and wait for more
    LI r1, SYS_WRITE
    LI r2, 1
    LI r3, buf
    SYS
    BRA reply
last_part:
    LI r1, SYS_WRITE
    LI r2, 1
    LI r3, buf
    SUB r4, r5, r3
    SYS
closed:
    LI r1, SYS_CLOSE
    MOV r2, r9
    SYS
    LI r1, SYS_EXIT
    LI r2, 0
    SYS

unknown_host:
    LI r1, SYS_WRITE
    LI r2, 2
    LI r3, no_host
    LI r4, no_host_end - no_host
    SYS
    LI r1, SYS_EXIT
    LI r2, 1
    SYS

.include "zr32/print.s"
.include "lib/exits.s"

.data
default_text: .asciz "hello"
no_host: .ascii "fetch: unknown host\n"
no_host_end:
failed: .ascii "fetch: network error "
failed_end:
usage_text: .ascii "usage: fetch HOST PORT [TEXT]\n"
usage_end:
.align 4
buf: .space BUF_SIZE + 1
