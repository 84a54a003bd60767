; Child of spawn_fresh: exits with 20.  exit_ten.s has the same sizes and other code.
.target zr32
_start:
    ADD r1, r0, 20
    HALT
