#include "signal/random.h"

void randomSeed(uint32_t seed) { spdetail::randomState = seed; }
