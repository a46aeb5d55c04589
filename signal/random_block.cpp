#include "signal/random_block.h"

#include <cstdint>

#include "signal/random.h"
#include "signal/simd_clones.h"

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

constexpr int kBlock = 8;  // Gaussians per block of the wide path
constexpr Jump kJumpBlock = jumpOf(kLanes * kBlock);

// Draws n Gaussians into sink(i, value) and leaves the generator after 12 n steps.
// Wide path: st[l][g] is the state after 12 g + l + 1 further steps, so one round sums
// twelve lanes into each of kBlock Gaussians and moves every state 12 kBlock steps on; the
// loops over g vectorise. The last n mod kBlock Gaussians go one at a time. Inlined into
// each caller, so that it is built for each of the caller's instruction sets.
template <typename Sink>
__attribute__((always_inline)) inline void drawGaussians(long n, Sink sink) {
    if (n <= 0) return;
    uint32_t s = spdetail::randomState;
    long i = 0;
    if (n >= kBlock) {
        uint32_t st[kLanes][kBlock];
        for (int g = 0; g < kBlock; ++g) {
            for (int l = 0; l < kLanes; ++l) {
                s = s * kMul + kAdd;
                st[l][g] = s;
            }
        }
        for (; i + kBlock <= n; i += kBlock) {
            int sum[kBlock] = {};
            for (int l = 0; l < kLanes; ++l) {
                for (int g = 0; g < kBlock; ++g) {
                    sum[g] += static_cast<int>((st[l][g] >> 16) & 0x7fffu);
                }
            }
            for (int g = 0; g < kBlock; ++g) sink(i + g, sum[g] / 32768.0 - 6.0);
            // The state after the last draw of this block, before the lanes move on.
            s = st[kLanes - 1][kBlock - 1];
            for (int l = 0; l < kLanes; ++l) {
                for (int g = 0; g < kBlock; ++g) st[l][g] = st[l][g] * kJumpBlock.mul + kJumpBlock.add;
            }
        }
    }
    for (; i < n; ++i) {
        int sum = 0;
        for (int l = 0; l < kLanes; ++l) {
            s = s * kMul + kAdd;
            sum += static_cast<int>((s >> 16) & 0x7fffu);
        }
        sink(i, sum / 32768.0 - 6.0);
    }
    spdetail::randomState = s;
}

}  // namespace

KOE_SIMD_CLONES static void randomGaussFillClones(double* out, long n) {
    drawGaussians(n, [out](long i, double g) { out[i] = g; });
}

KOE_SIMD_CLONES static double randomGaussFillSumClones(double* out, long keep, long n) {
    double sum = 0.0;
    drawGaussians(n, [out, keep, &sum](long i, double g) {
        if (i < keep) out[i] = g;
        sum += g;
    });
    return sum;
}

void randomGaussFill(double* out, long n) { randomGaussFillClones(out, n); }

double randomGaussFillSum(double* out, long keep, long n) { return randomGaussFillSumClones(out, keep, n); }
