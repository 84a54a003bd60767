/* Native fib: naive doubly recursive Fibonacci over unsigned 32-bit words. */
#include <stdint.h>
#include <stdio.h>

#ifndef FIB_N
#define FIB_N 40
#endif

/* Read at run time so the compiler cannot fold the whole computation. */
static volatile uint32_t fib_input = FIB_N;

static uint32_t fib(uint32_t n) {
    if (n < 2) return n;
    return fib(n - 1) + fib(n - 2);
}

int main(void) {
    uint32_t n = fib_input;
    uint32_t result = fib(n);
    printf("fib(%u) = %u\n", (unsigned)n, (unsigned)result);
    return 0;
}
