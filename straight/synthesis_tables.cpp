/*
 * Builds and frees the tables and work arrays that the pulses of one synthesis call share. The
 * constructor plans the transform, stores the call's settings, fills the fixed tables and
 * allocates the scratch arrays. ssSetAperiodicityLayout then derives the aperiodicity columns from
 * the finished frequency map, so it can run only on constructed tables. Pulses overwrite the
 * scratch arrays in place, so one set of tables serves one pulse at a time.
 */
#include "straight/synthesis_tables.h"

#include <cmath>

#include "signal/fft.h"
#include "signal/memory.h"
#include "signal/ops.h"
#include "signal/vector.h"
#include "straight/aperiodic.h"
#include "straight/group_delay.h"
#include "straight/synthesis_constants.h"

namespace {

// Relies on spCalloc's zero fill: the caches and maps below start in a valid empty state because
// of it.
double* newDoubles(long n) { return static_cast<double*>(spCalloc(spBytes(n, sizeof(double)))); }

void allocateScratch(SynthesisScratch& s, long fftl, double fs) {
    const long half = fftl / 2 + 1;
    s.cepstrum = newDoubles(fftl);
    s.work = newDoubles(fftl);
    s.halfRe = newDoubles(half);
    s.halfIm = newDoubles(half);
    s.logMagnitude = newDoubles(half);
    s.phase = newDoubles(fftl);
    s.sinPhase = newDoubles(fftl);
    s.cosPhase = newDoubles(fftl);
    s.magnitude = newDoubles(half);
    s.groupDelay = newDoubles(fftl);
    s.noise = newDoubles(fftl);
    s.noiseRe = newDoubles(half);
    s.noiseIm = newDoubles(half);
    s.pulse = newDoubles(fftl);
    s.legacyWeight = newDoubles(half);
    s.legacyUnvoicedWeight = newDoubles(half);
    s.decay = newDoubles(fftl);
    // At 44100 Hz the time constant is 441 samples, so decay[0] is 1 and decay[441] is about 0.37.
    for (long i = 0; i < fftl; ++i) {
        s.decay[i] = std::exp(-static_cast<double>(i) / (kNoiseDecaySeconds * fs));
    }
    s.apColumns = static_cast<long*>(spCalloc(spBytes(half, sizeof(long))));
    // One block holds all slots, each half values long: 128 x 513 doubles when fftl is 1024.
    s.lowCut = newDoubles(kLowCutCacheSlots * half);
    s.lowCutKey = static_cast<int64_t*>(spCalloc(spBytes(kLowCutCacheSlots, sizeof(int64_t))));
    s.burstRow = newDoubles(half);
    s.burstWeight = newDoubles(half);
    s.burstRe = newDoubles(half);
    s.burstIm = newDoubles(half);
    s.burstFilter = newDoubles(fftl);
    s.burstValid = 0;
}

void freeScratch(SynthesisScratch& s) {
    // Every double array of the scratch must be listed here or it leaks; the two integer arrays
    // have other pointer types and are freed separately.
    double* arrays[] = {s.cepstrum,   s.work,     s.halfRe,       s.halfIm,
                        s.logMagnitude, s.phase,  s.sinPhase,     s.cosPhase,
                        s.magnitude,  s.groupDelay, s.noise,      s.noiseRe,
                        s.noiseIm,    s.pulse,    s.legacyWeight, s.legacyUnvoicedWeight,
                        s.decay,      s.lowCut,   s.burstRow,     s.burstWeight,
                        s.burstRe,    s.burstIm,  s.burstFilter};
    for (double* a : arrays) spFree(a);
    spFree(s.apColumns);
    spFree(s.lowCutKey);
}

}  // namespace

// With fftl 8, a scale of 2 gives 0 0 1 1 2, and a scale of 0.5 gives 0 2 4 4 4, held at the last
// bin.
void ssFillFrequencyMap(long* map, long fftl, double frequencyScale) {
    const double last = static_cast<double>(fftl / 2);
    for (long i = 0; i <= fftl / 2; ++i) {
        // In doubles first: a tiny scale gives a huge quotient that must not reach a long.
        const double bin = std::trunc(static_cast<double>(i) / frequencyScale);
        map[i] = bin < last ? static_cast<long>(bin) : fftl / 2;
    }
}

void ssFillLifter(double* lifter, long fftl) {
    DoubleVector* h = xdvhanning(fftl);
    for (long i = 0; i < fftl; ++i) {
        // The window value h gives about 1 at h = 0, exactly 0.5 at h = 0.5 and about 1e-13 at h =
        // 1, so low quefrencies at both ends of the cepstrum pass and the middle is suppressed.
        lifter[i] = 1.0 / (1.0 + std::exp(kLifterSlope * (h->data[i] - kLifterCentre)));
    }
    xdvfree(h);
}

void ssSetAperiodicityLayout(SynthesisTables* t, long apcols, double apff) {
    ssAperiodicColumns(apcols, apff, t->frequencyMap->data, t->fftl, t->scratch.apColumns);
}

SynthesisTables* xssNewSynthesisTables(long fftl, double fs, double frequencyScale, double gdbw,
                                       double gdsd, double gdCornerFrequency) {
    // Planned before anything is allocated, so a refused length returns with nothing to free; the
    // smoother below also needs the plan.
    FftPlan* fft = xfftplan(fftl);
    if (fft == nullptr) return nullptr;
    auto* t = static_cast<SynthesisTables*>(spCalloc(sizeof(SynthesisTables)));
    const long half = fftl / 2 + 1;
    t->fft = fft;
    t->fftl = fftl;
    t->fs = fs;
    t->frequencyScale = frequencyScale;
    t->gdbw = gdbw;
    t->gdsd = gdsd;
    t->gdCornerFrequency = gdCornerFrequency;

    t->frequencyMap = xlvalloc(half);
    ssFillFrequencyMap(t->frequencyMap->data, fftl, frequencyScale);
    t->delayRamp = xdvalloc(fftl);
    ssFillDelayRamp(t->delayRamp->data, fftl);
    t->gdBlend = xdvalloc(fftl);
    ssFillGdBlend(t->gdBlend->data, fftl);
    t->gdSmoother = xdvalloc(fftl);
    ssFillGdSmoother(fft, t->gdSmoother->data, gdbw, fs, fftl);
    t->gdHighPass = xdvalloc(half);
    ssFillGdHighPass(t->gdHighPass->data, fftl, fs, gdCornerFrequency);
    t->lifter = xdvalloc(fftl);
    ssFillLifter(t->lifter->data, fftl);
    t->timeWindow = xdvalloc(fftl);
    ssFillTimeWindow(t->timeWindow->data, fftl);
    // Both weights are only allocated here, because they depend on the individual pulse.
    t->aperiodicWeight = xdvalloc(fftl);
    t->periodicWeight = xdvalloc(fftl);
    allocateScratch(t->scratch, fftl, fs);
    return t;
}

void ssFreeSynthesisTables(SynthesisTables* t) {
    if (t == nullptr) return;
    // The scratch struct is embedded in t, so its arrays must go before t itself.
    freeScratch(t->scratch);
    xdvfree(t->periodicWeight);
    xdvfree(t->aperiodicWeight);
    xdvfree(t->timeWindow);
    xdvfree(t->lifter);
    xdvfree(t->gdHighPass);
    xdvfree(t->gdSmoother);
    xdvfree(t->gdBlend);
    xdvfree(t->delayRamp);
    xlvfree(t->frequencyMap);
    fftfree(t->fft);
    spFree(t);
}
