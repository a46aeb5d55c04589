#pragma once
// A small self-contained random generator (splitmix64), so that the generated voicebank
// depends on nothing but its seeds: the same seed gives the same stream on every run.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace vbgen {

class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}

    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1), 53 bits.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // Standard normal (Box-Muller; the second value is dropped to keep the stream simple).
    double gauss() {
        double u = uniform();
        if (u < 1e-300) u = 1e-300;
        const double v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }

private:
    uint64_t state_;
};

// FNV-1a of the bytes, to derive a sample's seed from its name.
inline uint64_t hashBytes(const std::string& s) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

// `n` values of slowly varying noise with unit standard deviation: white Gaussian noise
// through two one-pole low-passes of time constant `tau` samples.
inline std::vector<double> smoothNoise(Rng& rng, int n, double tau) {
    std::vector<double> out(n > 0 ? n : 0);
    if (n <= 0) return out;
    const double a = std::exp(-1.0 / tau);
    double s1 = 0, s2 = 0;
    // Run in so that the start is not biased towards 0.
    for (int i = 0; i < static_cast<int>(4 * tau); ++i) {
        s1 = a * s1 + (1 - a) * rng.gauss();
        s2 = a * s2 + (1 - a) * s1;
    }
    double sum2 = 0;
    for (int i = 0; i < n; ++i) {
        s1 = a * s1 + (1 - a) * rng.gauss();
        s2 = a * s2 + (1 - a) * s1;
        out[i] = s2;
        sum2 += s2 * s2;
    }
    const double sd = std::sqrt(sum2 / n);
    if (sd > 0)
        for (double& v : out) v /= sd;
    return out;
}

}  // namespace vbgen
