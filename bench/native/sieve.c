/* Native sieve: byte-array sieve of Eratosthenes, run SIEVE_REPS times over one array. */
#include <stdint.h>
#include <stdio.h>

#ifndef SIEVE_LIMIT
/* Must be at least 2, since count_primes writes elements 0 and 1 unconditionally. */
#define SIEVE_LIMIT 1000000u
#endif
#ifndef SIEVE_REPS
#define SIEVE_REPS 400u
#endif

static uint8_t is_candidate[SIEVE_LIMIT];

static uint32_t count_primes(void) {
    /* The previous round left composites at 0, so every flag is set again. */
    for (uint32_t i = 0; i < SIEVE_LIMIT; i++) is_candidate[i] = 1;
    is_candidate[0] = 0;
    is_candidate[1] = 0;
    for (uint32_t i = 2; i * i < SIEVE_LIMIT; i++) {
        if (!is_candidate[i]) continue;
        /* Smaller multiples have a smaller prime factor and are already cleared: for 5, the values
           10, 15 and 20 went with 2 and 3, so clearing starts at 25. */
        for (uint32_t multiple = i * i; multiple < SIEVE_LIMIT; multiple += i)
            is_candidate[multiple] = 0;
    }
    uint32_t primes = 0;
    for (uint32_t i = 0; i < SIEVE_LIMIT; i++)
        if (is_candidate[i]) primes++;
    return primes;
}

int main(void) {
    uint32_t primes = 0, total = 0;
    for (uint32_t rep = 0; rep < SIEVE_REPS; rep++) {
        primes = count_primes();
        total += primes;
    }
    printf("sieve: limit=%u reps=%u primes=%u total=%u\n", (unsigned)SIEVE_LIMIT,
           (unsigned)SIEVE_REPS, (unsigned)primes, (unsigned)total);
    return 0;
}
