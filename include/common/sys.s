;; The numbers both machines share: system calls, open modes, socket kinds, console
;; descriptors and error numbers.  Included by zr32/sys.s and vm32/sys.s, which say how each
;; machine makes a call.

; call number              arguments -> result
.equ SYS_EXIT, 0          ; status -> ends the run with that status
.equ SYS_WRITE, 1         ; fd, buffer, length -> bytes written
.equ SYS_READ, 2          ; fd, buffer, length -> bytes read (console: one line at most)
.equ SYS_OPEN, 3          ; path, mode -> new descriptor
.equ SYS_CLOSE, 4         ; fd -> 0
.equ SYS_STUB5, 5         ; - -> always 1
.equ SYS_SBRK, 6          ; increment -> the previous break
.equ SYS_SPAWN, 7         ; path, argument string -> child id, 100 to 163
.equ SYS_WAIT, 8          ; child id -> the child's exit status
.equ SYS_STUB9, 9         ; - -> always 0
.equ SYS_TIME, 10         ; - -> milliseconds since the runner started
.equ SYS_SLEEP, 11        ; milliseconds -> 0
.equ SYS_REMOVE, 12       ; path -> 0
.equ SYS_LISTDIR, 13      ; index, buffer, size -> length of the file name
.equ SYS_STUB14, 14       ; - -> always -1
.equ SYS_SYSINFO, 15      ; buffer, size -> length of the system text
.equ SYS_RENAME, 16       ; old path, new path -> 0
.equ SYS_SOCKET, 17       ; kind -> new descriptor
.equ SYS_CONNECT, 18      ; fd, IPv4 address, port -> 0
.equ SYS_BIND, 19         ; fd, port -> 0
.equ SYS_LISTEN, 20       ; fd, backlog -> 0
.equ SYS_ACCEPT, 21       ; fd -> new descriptor
.equ SYS_SEND, 22         ; fd, buffer, length -> bytes sent
.equ SYS_RECV, 23         ; fd, buffer, length -> bytes received (0: the peer has closed)
.equ SYS_RESOLVE, 24      ; host name -> IPv4 address
.equ SYS_SENDTO, 25       ; fd, buffer, length, address record -> bytes sent
.equ SYS_RECVFROM, 26     ; fd, buffer, length, address record or 0 -> bytes received
.equ SYS_HOSTINFO, 27     ; buffer, size -> length of the host line

; SYS_OPEN modes
.equ OPEN_READ, 0               ; an existing file
.equ OPEN_WRITE, 1              ; made, or emptied (any mode but 0 and 2 does this)
.equ OPEN_APPEND, 2             ; made when missing, written at its end

; SYS_SOCKET kinds
.equ SOCK_STREAM, 1             ; TCP
.equ SOCK_DGRAM, 2              ; UDP

; Console descriptors, always open; files and sockets get 3 to 31
.equ STDIN, 0
.equ STDOUT, 1
.equ STDERR, 2

; Error numbers (negative results)
.equ ENOENT, -2           ; no such file, child status or host name
.equ EBADF, -9            ; not an open descriptor for this use
.equ EAGAIN, -11          ; spawn: children nested too deeply
.equ ENOMEM, -12          ; the break cannot move there
.equ EINVAL, -22          ; a buffer, path or record breaks the rules
.equ EMFILE, -24          ; no free descriptor
.equ ENOSYS, -38          ; no such call
.equ ENOTSOCK, -88        ; not a socket
.equ EADDRINUSE, -98      ; address in use
.equ ENETDOWN, -100       ; network down
.equ ECONNRESET, -104     ; connection reset
.equ ETIMEDOUT, -110      ; timed out
.equ ECONNREFUSED, -111   ; connection refused
.equ EHOSTUNREACH, -113   ; any other network error
