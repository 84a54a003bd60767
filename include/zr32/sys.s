;; The system calls of ZR-32 programs: their numbers, the error numbers they return and the
;; console descriptors.  Include it after .target:      .include "zr32/sys.s"
;;
;; A call: r1 = the number, r2..r5 = its arguments in order, then SYS; the result comes back in
;; r1 (a negative result is one of the error numbers below).  SYS changes no other register.
;;     LI r1, SYS_WRITE
;;     LI r2, STDOUT
;;     LI r3, text
;;     LI r4, text_end - text
;;     SYS

.include "../common/sys.s"
