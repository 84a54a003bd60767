/* Native matmul: textbook i-j-k product of two MM_N x MM_N word matrices, repeated with one
 * element of A bumped before each round; all arithmetic wraps mod 2^32. */
#include <stdint.h>
#include <stdio.h>

#ifndef MM_N
#define MM_N 200u
#endif
#ifndef MM_REPS
#define MM_REPS 200u
#endif

static uint32_t mat_a[MM_N][MM_N];
static uint32_t mat_b[MM_N][MM_N];
static uint32_t mat_c[MM_N][MM_N];

/* Each cell of C is assigned from a fresh sum, never added to, so C needs no clearing between
   rounds. */
static void multiply(void) {
    for (uint32_t i = 0; i < MM_N; i++)
        for (uint32_t j = 0; j < MM_N; j++) {
            uint32_t sum = 0;
            for (uint32_t k = 0; k < MM_N; k++) sum += mat_a[i][k] * mat_b[k][j];
            mat_c[i][j] = sum;
        }
}

static uint32_t sum_of_c(void) {
    uint32_t s = 0;
    for (uint32_t i = 0; i < MM_N; i++)
        for (uint32_t j = 0; j < MM_N; j++) s += mat_c[i][j];
    return s;
}

int main(void) {
    uint32_t x = 42u;
    for (uint32_t i = 0; i < MM_N; i++)
        for (uint32_t j = 0; j < MM_N; j++) {
            x = x * 1664525u + 1013904223u;
            /* Keeping the upper 16 bits bounds an entry at 65535, so one product of two such
               entries still fits in 32 bits, while the sum over k may wrap. */
            mat_a[i][j] = x >> 16;
        }
    for (uint32_t i = 0; i < MM_N; i++)
        for (uint32_t j = 0; j < MM_N; j++) {
            x = x * 1664525u + 1013904223u;
            mat_b[i][j] = x >> 16;
        }

    uint32_t check = 0;
    for (uint32_t rep = 0; rep < MM_REPS; rep++) {
        /* The bump in row r of A alters only row r of C. With n = 200, round 29 bumps row 29,
           column 203 % 200 = 3. */
        mat_a[rep % MM_N][(7u * rep) % MM_N] += 1u;
        multiply();
        /* Multiplying before adding makes the order of rounds count: sums s0, s1 give 31 * s0 +
           s1. */
        check = check * 31u + sum_of_c();
    }
    printf("matmul: n=%u reps=%u c_last=0x%08X check=0x%08X\n", (unsigned)MM_N, (unsigned)MM_REPS,
           (unsigned)mat_c[MM_N - 1][MM_N - 1], (unsigned)check);
    return 0;
}
