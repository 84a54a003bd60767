; Child of spawn_fresh: exits with 10.  exit_twenty.s has the same sizes and other code.
.target zr32
_start:
    LI r1, 10
    HALT
