; Where do the instructions go?  The example of docs/profiling.md: counts the primes below 3000
; by trial division (is_prime calls divides, a leaf, for each divisor it tries) and computes
; fib(16) by its doubly recursive definition, printing both.
;   virari-asm -g primes.s -o primes.zre && virari --profile primes.svg primes.zre
; @stdout: 430
; @stdout: 987
        .target zr32
        .include "zr32/sys.s"
        .equ    LIMIT, 3000

_start: CALL    count_primes
        MOV     r2, r1
        LI      r3, STDOUT
        CALL    print_num
        LI      r2, 16
        CALL    fib
        MOV     r2, r1
        LI      r3, STDOUT
        CALL    print_num
        LI      r1, SYS_EXIT
        LI      r2, 0
        SYS

; count_primes -> r1: how many numbers from 2 up to LIMIT - 1 are prime.  Uses r1..r8.
count_primes:
        LI      r7, 2           ; the candidate
        LI      r8, 0           ; primes found
cp_next:
        MOV     r2, r7
        CALL    is_prime
        ADD     r8, r8, r1
        ADD     r7, r7, 1
        LI      r3, LIMIT
        BLT     r7, r3, cp_next
        MOV     r1, r8
        RET

; is_prime(r2 >= 2) -> r1: 1 when no divisor up to its square root divides it.  Uses r1, r3, r4.
is_prime:
        LI      r3, 2
ip_next:
        MUL     r4, r3, r3
        BGT     r4, r2, ip_yes
        CALL    divides
        BNE     r1, r0, ip_no
        ADD     r3, r3, 1
        BRA     ip_next
ip_yes: LI      r1, 1
        RET
ip_no:  LI      r1, 0
        RET

; divides -> r1: 1 when r3 divides r2.
divides:
        REMU    r1, r2, r3
        SEQ     r1, r1, r0
        RET

; fib(r2) -> r1, fib(n) = n below 2, else fib(n - 1) + fib(n - 2).  Uses r1..r3.
fib:    LI      r3, 2
        BLTU    r2, r3, fib_small
        ENTER   8               ; [r12 - 4] = n, [r12 - 8] = fib(n - 1)
        SW      r2, [r12 - 4]
        SUB     r2, r2, 1
        CALL    fib
        SW      r1, [r12 - 8]
        LW      r2, [r12 - 4]
        SUB     r2, r2, 2
        CALL    fib
        LW      r3, [r12 - 8]
        ADD     r1, r1, r3
        LEAVE
fib_small:
        MOV     r1, r2
        RET

        .include "zr32/print.s"
