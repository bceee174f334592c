/* Compiled code exercises the core the way firmware does: 16- and 32-bit arithmetic from the
 * compiler's library (multiplication, division, shifts), floating point, a switch through a
 * jump table, function pointers, recursion, and tables in code and external data. */
#include <stdint.h>

__xdata uint8_t results[1024];
__xdata uint16_t at;

static void keep(uint32_t v) {
    results[at++ & 1023] = (uint8_t)v;
    results[at++ & 1023] = (uint8_t)(v >> 8);
    results[at++ & 1023] = (uint8_t)(v >> 16);
    results[at++ & 1023] = (uint8_t)(v >> 24);
}

static const __code uint16_t primes[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43};

static uint16_t fib(uint8_t n) {
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

static uint8_t pick(uint8_t k) {
    switch (k) {
        case 0: return 0x10;
        case 1: return 0x21;
        case 2: return 0x32;
        case 3: return 0x43;
        case 4: return 0x54;
        case 5: return 0x65;
        case 6: return 0x76;
        default: return 0xFF;
    }
}

static int16_t twice(int16_t v) { return v * 2; }
static int16_t negate(int16_t v) { return -v; }

void main(void) {
    uint32_t a = 0x12345678UL;
    int32_t s = -123456L;
    float f = 1.5f;
    uint8_t i;
    int16_t (*ops[2])(int16_t) = {twice, negate};

    for (i = 0; i < 14; ++i) {
        a = a * 1103515245UL + primes[i];
        keep(a);
        keep(a / primes[i]);
        keep(a % 1000u);
        keep((uint32_t)(s / (int32_t)primes[i]));
        keep(a >> (i & 31));
        keep((uint32_t)((int32_t)s >> (i & 7)));
        s -= (int32_t)a >> 12;
        f = f * 1.25f - (float)i / 3.0f;
        keep((uint32_t)(int32_t)(f * 100.0f));
        keep(pick(i & 7));
        keep((uint16_t)ops[i & 1]((int16_t)(i * 300)));
    }
    keep(fib(12));
    for (;;) {
    }
}
