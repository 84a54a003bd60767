; spawn_child: the trivial child of the spawn benchmark; halts at once with status 0.
.target zr32

.code
_start:
        LI r1, 0
        HALT
