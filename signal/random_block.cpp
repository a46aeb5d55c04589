#include "signal/random_block.h"

#include <cstdint>

#include "signal/random.h"

namespace {

constexpr uint32_t kMul = 1103515245u;
constexpr uint32_t kAdd = 12345u;
constexpr int kLanes = 12;  // the uniform draws summed into one Gaussian

// The recurrence applied `steps` times, as one affine map s -> mul * s + add (mod 2^32).
struct Jump {
    uint32_t mul;
    uint32_t add;
};

constexpr Jump jumpOf(int steps) {
    Jump j{1u, 0u};
    for (int i = 0; i < steps; ++i) j = Jump{j.mul * kMul, j.add * kMul + kAdd};
    return j;
}

constexpr Jump kJump12 = jumpOf(kLanes);

// Lane l holds the state after l + 1 further steps; one round yields one Gaussian and moves
// every lane twelve steps on.
inline double gaussRound(uint32_t* lane) {
    int sum = 0;
    for (int l = 0; l < kLanes; ++l) sum += static_cast<int>((lane[l] >> 16) & 0x7fffu);
    return sum / 32768.0 - 6.0;
}

inline void advance(uint32_t* lane) {
    for (int l = 0; l < kLanes; ++l) lane[l] = lane[l] * kJump12.mul + kJump12.add;
}

template <typename Sink>
void drawGaussians(long n, Sink sink) {
    if (n <= 0) return;
    uint32_t lane[kLanes];
    uint32_t s = spdetail::randomState;
    for (int l = 0; l < kLanes; ++l) {
        s = s * kMul + kAdd;
        lane[l] = s;
    }
    for (long i = 0; i < n; ++i) {
        sink(i, gaussRound(lane));
        // The state after the last draw of this Gaussian, before the lanes move on.
        s = lane[kLanes - 1];
        advance(lane);
    }
    spdetail::randomState = s;
}

}  // namespace

void randomGaussFill(double* out, long n) {
    drawGaussians(n, [out](long i, double g) { out[i] = g; });
}

double randomGaussFillSum(double* out, long keep, long n) {
    double sum = 0.0;
    drawGaussians(n, [out, keep, &sum](long i, double g) {
        if (i < keep) out[i] = g;
        sum += g;
    });
    return sum;
}
