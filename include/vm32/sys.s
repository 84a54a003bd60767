;; The system calls of TUQ-VM32 programs: their numbers, the error numbers they return and
;; the console descriptors.  Include it after .target:      .include "vm32/sys.s"
;;
;; A call: push the number, then its arguments in order, then SYS with the count of words pushed
;; (1 to 5; any other count faults).  SYS takes them all off and pushes the result (a negative
;; result is one of the error numbers below).
;;     PUSH SYS_WRITE
;;     PUSH STDOUT
;;     PUSH text
;;     PUSH text_end - text
;;     SYS 4

.include "../common/sys.s"
