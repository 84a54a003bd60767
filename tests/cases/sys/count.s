; Child of the spawn cases: exits with its argument count and prints nothing.
.target zr32
_start:
    LW r1, [r13]
    HALT
