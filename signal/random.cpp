#include "signal/random.h"

void randomSeed(uint32_t seed) { spdetail::randomState = seed; }

uint32_t randomStateAfter(uint32_t state, uint64_t steps) {
    // The recurrence is the affine map s -> a s + c (mod 2^32); square it per bit of steps.
    uint32_t mul = 1103515245u;
    uint32_t add = 12345u;
    for (uint64_t k = steps & 0xffffffffu; k != 0; k >>= 1) {
        if ((k & 1u) != 0) state = state * mul + add;
        add = add * mul + add;
        mul = mul * mul;
    }
    return state;
}
