/* Native crc32: bit-at-a-time reflected CRC-32 (polynomial 0xEDB88320) over a buffer of
 * pseudo-random bytes, fed through the register CRC_REPS times as one long message. */
#include <stdint.h>
#include <stdio.h>

#ifndef CRC_BUF_SIZE
#define CRC_BUF_SIZE 65536u
#endif
#ifndef CRC_REPS
#define CRC_REPS 1024u
#endif

static uint8_t message[CRC_BUF_SIZE];

static uint32_t crc_feed(uint32_t crc, const uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        crc ^= bytes[i];
        for (uint32_t bit = 0; bit < 8; bit++) {
            if (crc & 1u)
                crc = (crc >> 1) ^ 0xEDB88320u;
            else
                crc = crc >> 1;
        }
    }
    return crc;
}

int main(void) {
    static const uint8_t digits[9] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    uint32_t x = 12345u;
    for (uint32_t i = 0; i < CRC_BUF_SIZE; i++) {
        x = x * 1664525u + 1013904223u; /* wraps mod 2^32 */
        message[i] = (uint8_t)(x >> 24);
    }
    uint32_t check = crc_feed(0xFFFFFFFFu, digits, 9) ^ 0xFFFFFFFFu;

    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t rep = 0; rep < CRC_REPS; rep++) crc = crc_feed(crc, message, CRC_BUF_SIZE);
    crc ^= 0xFFFFFFFFu;

    printf("crc32: size=%u reps=%u check=%s crc=0x%08X\n", (unsigned)CRC_BUF_SIZE,
           (unsigned)CRC_REPS, check == 0xCBF43926u ? "ok" : "FAIL", (unsigned)crc);
    return 0;
}
