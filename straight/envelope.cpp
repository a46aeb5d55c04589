/*
 * Turns one spectrum row into a cepstrum, then that cepstrum into a log spectrum with phase.
 * ssMinimumPhaseLogSpectrum changes c in place, so a cepstrum serves one call. Both steps use the
 * tables' transform plan, so calls sharing one tables object must not overlap.
 */
#include "straight/envelope.h"

#include <cmath>

#include "signal/fft.h"
#include "signal/vector_math.h"
#include "signal/vector.h"
#include "straight/synthesis_tables.h"

void ssEnvelopeCepstrum(SynthesisTables* tables, const double* row, const double* weight,
                        double floor, double* c) {
    SynthesisScratch& s = tables->scratch;
    const long* map = tables->frequencyMap->data;
    const long half = tables->fftl / 2;
    // c holds s + floor until the transform overwrites it.
    for (long i = 0; i <= half; ++i) {
        double v = row[map[i]];
        if (weight != nullptr) v *= weight[i];
        // With v = 0 and floor = 0 the log is -inf, which the transform would spread through c.
        c[i] = v + floor;
        s.halfIm[i] = 0.0;
    }
    vlog(c, s.halfRe, half + 1);
    // The log spectrum is real and even, so the real inverse transform gives c exactly.
    fftinversereal(tables->fft, s.halfRe, s.halfIm, c);
}

void ssMinimumPhaseLogSpectrum(SynthesisTables* tables, double* c, int zeroPhase, double* logRe,
                               double* logIm) {
    const long fftl = tables->fftl;
    const double* lifter = tables->lifter->data;
    if (zeroPhase != 1) {
        // Folds the cepstrum: for fftl = 8, c[0] stays, c[1..3] double and c[4..7] become 0.
        for (long n = 1; n < fftl / 2; ++n) c[n] *= 2.0;
        for (long n = fftl / 2; n < fftl; ++n) c[n] = 0.0;
    }
    for (long n = 0; n < fftl; ++n) c[n] *= lifter[n];
    fftforwardreal(tables->fft, c, logRe, logIm);
}

void ssLegacyWeight(double fs, long fftl, double centre, double slope, double* w) {
    for (long i = 0; i <= fftl / 2; ++i) {
        const double f = fs * static_cast<double>(i) / static_cast<double>(fftl);
        // The weight is 0.5 at f = centre and, for a positive slope, rises towards 1 above it.
        w[i] = 1.0 / (1.0 + std::exp(-(f - centre) * slope));
    }
}
