; Array loops as compilers write them, each checked against its known result: word and byte
; arrays walked by a pointer or by an index over a fixed base, upwards and downwards, a step
; that is a long immediate and not a power of two, a step held in a register, the same
; register twice in an address, nested loops over rows and columns, a count kept by a
; conditional branch, a word at one address updated every turn, cycles read inside a loop, a
; fill long enough to cross many pacing checks, and a loop tested at its top with a break.  A wrong value ends the run with its check's
; number as the status; the counts on the last line must be the interpreter's.
; @options: --turbo --stats
; @exit: 0
; @stderr: [tuqrun] loop_kernels.zre: ZR-32, 470614 instructions, 741257 cycles = 0.030 s at 25.0 MHz; host X s (turbo)
.target zr32

_start:
        ; 1: words[i] = 7 + 3i for i < 100 by pointer, summed by index: 700 + 3 * 4950
        LI r8, 1
        LI r2, words
        LI r4, words + 400
        LI r5, 7
fill_words:
        SW r5, [r2]
        ADD r5, r5, 3
        ADD r2, r2, 4
        BNE r2, r4, fill_words
        LI r2, words
        CLR r3
        CLR r1
        LI r4, 400
sum_words:
        LW r6, [r2 + r3]
        ADD r1, r1, r6
        ADD r3, r3, 4
        BLTU r3, r4, sum_words
        LI r7, 15550
        BNE r1, r7, fail

        ; 2: bytes[i] = i for i < 200 by index, summed downwards, the pointer moved first
        LI r8, 2
        LI r2, bytes
        CLR r3
        LI r4, 200
fill_bytes:
        SB r3, [r2 + r3]
        ADD r3, r3, 1
        BLTU r3, r4, fill_bytes
        LI r2, bytes + 200
        LI r4, bytes
        CLR r1
sum_bytes_down:
        SUB r2, r2, 1
        LBU r6, [r2]
        ADD r1, r1, r6
        BNE r2, r4, sum_bytes_down
        LI r7, 19900
        BNE r1, r7, fail

        ; 3: halves 6 bytes apart (a long step), -i stored, read back as [r3 + r3 + base] with
        ; r3 moving by 3: the sum of -i for i < 50
        LI r8, 3
        LI r2, halves
        CLR r5
        LI r4, halves + 300
fill_halves:
        SH r5, [r2]
        SUB r5, r5, 1
        ADD.L r2, r2, 6
        BNE r2, r4, fill_halves
        CLR r3
        CLR r1
        LI r4, 150
sum_halves:
        LH r6, [r3 + r3 + halves]
        ADD r1, r1, r6
        ADD r3, r3, 3
        BNE r3, r4, sum_halves
        LI r7, -1225
        BNE r1, r7, fail

        ; 4: multiples of 7 below 301 struck from a byte array of ones, the step in a
        ; register; 42 struck (7 .. 294); an odd number of turns everywhere
        LI r8, 4
        LI r2, flags
        LI r4, 301
        LI r5, 1
        CLR r3
fill_flags:
        SB r5, [r2 + r3]
        ADD r3, r3, 1
        BLTU r3, r4, fill_flags
        LI r7, 7
        MOV r6, r7
strike:
        SB r0, [r2 + r6]
        ADD r6, r6, r7
        BLTU r6, r4, strike
        ; 6: count what is left with a branch over one instruction (259)
        LI r8, 6
        CLR r1
        CLR r3
count_flags:
        LBU r6, [r2 + r3]
        BEQ r6, r0, count_next
        ADD r1, r1, 1
count_next:
        ADD r3, r3, 1
        BLTU r3, r4, count_flags
        LI r7, 259
        BNE r1, r7, fail

        ; 5: the first 100 words as a 10 x 10 matrix: column c sums to 1420 + 30c, walked down
        ; the column 40 bytes a turn; the sums weighted by c + 1 give 88000
        LI r8, 5
        LI r2, words            ; &words[0][c]
        LI r9, words + 40
        CLR r1
        LI r10, 1               ; c + 1
columns:
        MOV r3, r2
        ADD r4, r2, 400
        CLR r5
column:
        LW r6, [r3]
        ADD r5, r5, r6
        ADD r3, r3, 40
        BNE r3, r4, column
        MUL r5, r5, r10
        ADD r1, r1, r5
        ADD r10, r10, 1
        ADD r2, r2, 4
        BNE r2, r9, columns
        LI r7, 88000
        BNE r1, r7, fail

        ; 7: one word at a fixed address gets i added for i < 1000 (499500), and each turn
        ; stores the cycles read at its start: 14 cycles a turn apart over the first 100
        LI r8, 7
        SW r0, [counter]
        LI r2, words
        CLR r3
        LI r4, 100
stamp:
        RDCYC r9
        SW r9, [r2]
        LW r6, [counter]
        ADD r6, r6, r3
        SW r6, [counter]
        ADD r2, r2, 4
        ADD r3, r3, 1
        BLTU r3, r4, stamp
        LI r4, 1000
add_up:
        LW r6, [counter]
        ADD r6, r6, r3
        SW r6, [counter]
        ADD r3, r3, 1
        BLTU r3, r4, add_up
        LW r1, [counter]
        LI r7, 499500
        BNE r1, r7, fail
        LI r8, 8
        LW r1, [words]
        LW r6, [words + 396]
        SUB r1, r6, r1
        LI r7, 99 * 14
        BNE r1, r7, fail

        ; 9: 64 KiB of bytes filled and summed, over many pacing checks
        LI r8, 9
        LI r2, big
        LI r4, big + 65536
        LI r5, 3
fill_big:
        SB r5, [r2]
        ADD r2, r2, 1
        BNE r2, r4, fill_big
        LI r2, big
        CLR r1
sum_big:
        LBU r6, [r2]
        ADD r1, r1, r6
        ADD r2, r2, 1
        BLTU r2, r4, sum_big
        LI r7, 3 * 65536
        BNE r1, r7, fail

        ; 10: a loop tested at its top, with a way out in the middle (a break): bytes[i] = i
        ; summed while i < 200, stopped at the first above 150 (0 + .. + 150 = 11325)
        LI r8, 10
        LI r2, bytes
        LI r4, bytes + 200
        CLR r1
        LI r7, 150
while:  BGEU r2, r4, while_end
        LBU r6, [r2]
        BGTU r6, r7, while_end
        ADD r1, r1, r6
        ADD r2, r2, 1
        BRA while
while_end:
        LI r7, 11325
        BNE r1, r7, fail

        CLR r8
fail:
        MOV r2, r8
        LI r1, 0                ; SYS_EXIT with the failed check's number
        SYS

.data
counter: .word 0
words:  .space 400
halves: .space 300
bytes:  .space 200
flags:  .space 304
big:    .space 65536
