#pragma once
// SynthesisTables: everything one synthesis call computes once and every pulse reads, plus
// the work arrays every pulse reuses, so that no pulse allocates.
//
// Lengths: N = fftl (a power of two), H = fftl / 2 + 1 (the non-negative-frequency bins of a
// real signal). "Half" arrays hold bins 0 .. N/2; the rest of a Hermitian spectrum follows
// by conjugate symmetry.

#include <cstdint>

struct DoubleVector;
struct FftPlan;
struct LongVector;

// Per-pulse work arrays, owned by the tables (contents meaningless between calls).
struct SynthesisScratch {
    double* cepstrum;      // N
    double* work;          // N, time-domain results of inverse transforms
    double* halfRe;        // H, spectra on their way through the real transforms
    double* halfIm;        // H
    double* logMagnitude;  // H, real part of the pulse's log spectrum
    double* phase;         // N, phase of every bin of the pulse spectrum, radians
    double* sinPhase;      // N, sine and cosine of phase
    double* cosPhase;      // N
    double* magnitude;     // H, exp(logMagnitude)
    double* groupDelay;    // N, random group delay, then its integral, then the phase turn
    double* noise;         // N, the first N values of the current noise draw
    double* noiseRe;       // H, spectrum of that noise
    double* noiseIm;       // H
    double* pulse;         // N, the finished event, time origin at index N/2
    double* legacyWeight;  // H, legacy voiced weight of the current pulse
    double* legacyUnvoicedWeight;  // H, legacy unvoiced weight (once per call)
    double* decay;         // N, exp(-i / (kNoiseDecaySeconds * fs))
    long* apColumns;       // H, aperiodicity column of each bin (ssSetAperiodicityLayout)
    double* lowCut;        // kLowCutCacheSlots x H, cached low-cut responses
    int64_t* lowCutKey;    // rounded period held by each slot, 0 for an empty slot
    // The filter of the last unvoiced burst and what it was made from: the next burst with
    // the same row, weight, floor and phase switch reuses it (every burst of a silent
    // stretch reads the same zero row).
    double* burstRow;      // H, the spectrogram row
    double* burstWeight;   // H, its weight, when burstWeighted
    double* burstRe;       // H, the filter's halfswapped spectrum
    double* burstIm;       // H
    double* burstFilter;   // N, Re ifft of that spectrum
    double burstFloor;
    int burstZeroPhase;
    int burstWeighted;
    int burstValid;        // 0 until the first burst
};

struct SynthesisTables {
    FftPlan* fft;  // transforms of length fftl, planned once
    long fftl;
    double fs;              // Hz
    double frequencyScale;  // frequency-axis stretch (1 = none)
    double gdbw;            // Hz
    double gdsd;            // ms; rewritten per pulse when gdsd follows the period
    double gdCornerFrequency;  // Hz
    LongVector* frequencyMap;  // H: output bin i reads input bin frequencyMap[i]
    DoubleVector* delayRamp;   // N (group_delay.h)
    DoubleVector* gdBlend;     // N (group_delay.h)
    DoubleVector* gdSmoother;  // N (group_delay.h)
    DoubleVector* gdHighPass;  // H (group_delay.h)
    DoubleVector* lifter;      // N: cepstral lifter, near 1 at both ends, near 0 in the middle
    DoubleVector* timeWindow;  // N (aperiodic.h)
    DoubleVector* aperiodicWeight;  // N, rewritten per voiced pulse (aperiodic.h)
    DoubleVector* periodicWeight;   // N, rewritten per voiced pulse (aperiodic.h)
    SynthesisScratch scratch;
};

// New tables for transforms of length fftl at fs Hz; the caller frees them with
// ssFreeSynthesisTables. Null when fftl is not a power of two >= 2 or the transforms cannot
// be planned. frequencyScale must be positive.
SynthesisTables* xssNewSynthesisTables(long fftl, double fs, double frequencyScale, double gdbw,
                                       double gdsd, double gdCornerFrequency);
void ssFreeSynthesisTables(SynthesisTables* tables);  // null is ignored

// Sets the aperiodicity layout of the call (apcols >= 1 columns, column scale apff >= 0):
// the column every bin reads. New tables read column 0 everywhere.
void ssSetAperiodicityLayout(SynthesisTables* tables, long apcols, double apff);

// frequencyMap[i] = min(trunc(i / frequencyScale), fftl/2) for i = 0 .. fftl/2.
void ssFillFrequencyMap(long* map, long fftl, double frequencyScale);

// lifter[i] = 1 / (1 + exp(60 (h[i] - 0.5))), h the Hanning window of length fftl.
void ssFillLifter(double* lifter, long fftl);
