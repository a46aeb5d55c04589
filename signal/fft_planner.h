#pragma once
// How the FFT handles plan their transforms with FFTW, shared by signal/fft.cpp and the
// build's wisdom recorder (signal/fft_wisdom/), so that the recorded plans are those of
// the very problems the handles ask for.

#include <fftw3.h>

enum FftKind { kFftForward, kFftInverse, kFftForwardReal, kFftInverseReal, kFftKinds };

// A plan of `kind` for length n: complex transforms in place, real ones out of place
// (n real samples <-> n/2 + 1 bins), FFTW_ESTIMATE, on FFTW-aligned arrays of its own that
// are freed again (the plan is meant for FFTW's new-array execute on other arrays of the
// same alignment). Null when FFTW cannot plan it or memory runs out.
inline fftw_plan planFftKind(int n, int kind) {
    auto* c = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * n));
    auto* r = static_cast<double*>(fftw_malloc(sizeof(double) * n));
    fftw_plan p = nullptr;
    if (c != nullptr && r != nullptr) {
        switch (kind) {
        case kFftForward: p = fftw_plan_dft_1d(n, c, c, FFTW_FORWARD, FFTW_ESTIMATE); break;
        case kFftInverse: p = fftw_plan_dft_1d(n, c, c, FFTW_BACKWARD, FFTW_ESTIMATE); break;
        case kFftForwardReal: p = fftw_plan_dft_r2c_1d(n, r, c, FFTW_ESTIMATE); break;
        default: p = fftw_plan_dft_c2r_1d(n, c, r, FFTW_ESTIMATE); break;
        }
    }
    fftw_free(c);
    fftw_free(r);
    return p;
}

// The lengths 2^1 .. 2^kFftWisdomTopExponent whose plans the build records.
constexpr int kFftWisdomTopExponent = 16;

// FFTW wisdom text of those plans, recorded when building (empty when it could not be):
// importing it spares a process the planner's search, milliseconds per length and kind.
// FFTW_ESTIMATE chooses without measuring, so the imported plans are the ones the
// planner would choose on the machine that built the program; FFTW refuses wisdom of
// another version of itself.
extern const char kFftWisdom[];
