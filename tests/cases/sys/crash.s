; Child of spawn: faults at once.
.target zr32
_start:
    LW r1, [8]
