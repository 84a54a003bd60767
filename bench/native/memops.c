/* Native memops: rounds of one block fill and two block copies (one aligned, one shifted by
 * two bytes) over two buffers, through the C library's memset and memcpy. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifndef MEM_BUF_SIZE
#define MEM_BUF_SIZE (2u * 1024u * 1024u)
#endif
#ifndef MEM_REPS
#define MEM_REPS 2500u
#endif

static uint8_t src[MEM_BUF_SIZE];
static uint8_t dst[MEM_BUF_SIZE];

int main(void) {
    uint32_t acc = 0;
    for (uint32_t rep = 0; rep < MEM_REPS; rep++) {
        memset(src, (uint8_t)(rep * 37u + 1u), MEM_BUF_SIZE);
        src[(rep * 40503u) % MEM_BUF_SIZE] = (uint8_t)rep;
        memcpy(dst, src, MEM_BUF_SIZE);
        memcpy(src + 3, dst + 1, MEM_BUF_SIZE - 3);
        acc =
            acc * 31u + dst[(rep * 7919u) % MEM_BUF_SIZE] + src[(rep * 7919u + 5u) % MEM_BUF_SIZE];
    }
    uint32_t sum = 0;
    for (uint32_t i = 0; i < MEM_BUF_SIZE; i++) sum += (uint32_t)dst[i] + (uint32_t)src[i];
    printf("memops: size=%u reps=%u acc=0x%08X sum=0x%08X\n", (unsigned)MEM_BUF_SIZE,
           (unsigned)MEM_REPS, (unsigned)acc, (unsigned)sum);
    return 0;
}
