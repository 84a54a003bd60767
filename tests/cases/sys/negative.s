; Child of spawn: ends with a negative status.
.target zr32
_start:
    LI r1, 0
    LI r2, -5
    SYS
