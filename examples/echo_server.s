; echo_server PORT [CLIENTS]
; A TCP echo service: listens on PORT (all local addresses), takes clients one after another and
; sends every byte a client sends straight back, until that client closes.  With CLIENTS it ends
; (status 0) once that many clients have come and gone; without, it serves until stopped.
; Try it with
;   nc 127.0.0.1 PORT
.target zr32
.include "zr32/sys.s"

.equ BUF_SIZE, 4096

_start:
    MOV r14, sp                 ; argument block: count, pointer array, strings
    LW r2, [r14]
    LI r3, 2
    BLT r2, r3, usage
    LW r2, [r14 + 12]           ; the port's text
    CALL atoi
    MOV r10, r1
    LI r8, 0                    ; clients left to serve; 0: no limit
    LW r2, [r14]
    LI r3, 3
    BLT r2, r3, open
    LW r2, [r14 + 16]           ; CLIENTS
    CALL atoi
    MOV r8, r1
open:

    LI r1, SYS_SOCKET
    LI r2, 1                    ; stream
    SYS
    BLT r1, r0, fail
    MOV r9, r1
    LI r1, SYS_BIND
    MOV r2, r9
    MOV r3, r10
    SYS
    BNE r1, r0, fail
    LI r1, SYS_LISTEN
    MOV r2, r9
    LI r3, 0                    ; the host's usual backlog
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

next_client:
    LI r1, SYS_ACCEPT
    MOV r2, r9
    SYS
    BLT r1, r0, fail
    MOV r11, r1
echo:
    LI r1, SYS_RECV
    MOV r2, r11
    LI r3, buf
    LI r4, BUF_SIZE
    SYS
    BLE r1, r0, client_done     ; 0: the client has closed; below 0: it has gone away
    MOV r5, r1                  ; bytes still to send back
    LI r6, buf
send_rest:
    LI r1, SYS_SEND
    MOV r2, r11
    MOV r3, r6
    MOV r4, r5
    SYS
    BLE r1, r0, client_done
    ADD r6, r6, r1
    SUB r5, r5, r1
    BGT r5, r0, send_rest
    BRA echo
client_done:
    LI r1, SYS_CLOSE
    MOV r2, r11
    SYS
    BEQ r8, r0, next_client
    SUB r8, r8, 1
    BNE r8, r0, next_client
    LI r1, SYS_CLOSE            ; the last client has gone
    MOV r2, r9
    SYS
    LI r1, SYS_EXIT
    LI r2, 0
    SYS

.include "zr32/print.s"
.include "lib/exits.s"

.data
listening: .ascii "echo_server: listening on port "
listening_end:
failed: .ascii "echo_server: network error "
failed_end:
usage_text: .ascii "usage: echo_server PORT [CLIENTS]\n"
usage_end:
.align 4
buf: .space BUF_SIZE
