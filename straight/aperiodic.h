#pragma once
// Aperiodic excitation: the per-bin periodic and aperiodic shares of a voiced pulse, the
// low-cut response that strips components below F0, one period of shaped noise, the voiced
// periodic-plus-noise mix and the unvoiced noise burst. N = fftl, H = fftl / 2 + 1; time
// events are N samples with their time origin at index N/2.

#include <cstdint>

struct FftPlan;
struct SynthesisTables;

// Gaussians drawn for noise of a period of `samples` samples: roundHalfUp(samples), limited
// to 0 .. kMaxNoisePeriod (a NaN gives 0).
long ssNoiseDrawCount(double samples);

// timeWindow (N): 1 / (1 + exp(-23 (h[i] - 0.3))), h the Hanning window of length fftl.
void ssFillTimeWindow(double* window, long fftl);

// Column of the aperiodicity rows read by bin j = 0 .. fftl/2: roundHalfUp(frequencyMap[j]
// apff), at most apcols - 1 (apcols >= 1, apff >= 0). Fixed for a call, so computed once.
void ssAperiodicColumns(long apcols, double apff, const long* frequencyMap, long fftl,
                        long* columns);

// Weights of one aperiodicity row (dB, 0 dB = fully aperiodic) read through columns:
// aw[j] = min(10^(row[columns[j]]/20), 1), pw[j] = sqrt(max(1 - aw[j]^2, 0)), both
// mirrored to N values.
void ssAperiodicWeights(const double* row, const long* columns, long fftl, double* aw, double* pw);

// Low-cut response of period T samples (T >= 1): the amplitude spectrum U[0 .. N/2] of a unit
// impulse minus a unit-gain Hanning kernel spanning about one period each side (U[N-k] =
// U[k]). U[0] = 0, U is about 1 above 1/T cycles per sample. halfRe, halfIm (H) and work (N)
// are work arrays.
void ssLowCutResponse(FftPlan* fft, double T, long fftl, double* U, double* halfRe, double* halfIm,
                      double* work);

// ssLowCutResponse of T through the tables' cache (the response depends only on the rounded
// period). The result (H values) stays valid until the next call.
const double* ssLowCutResponseCached(SynthesisTables* tables, double T);

// One period of aperiodic noise for pitch F0p Hz: roundHalfUp(fs / F0p) Gaussian draws with
// their mean removed, shaped by a 10 ms decay with unit mean power when decay is 1, cut to
// N values. Writes its spectrum (bins 0 .. N/2) to scratch.noiseRe/noiseIm.
void ssAperiodicNoiseSpectrum(SynthesisTables* tables, double F0p, int decay);

// Voiced mix of a pulse whose spectrum is given in polar form, X[k] = exp(logMagnitude[k])
// exp(i phase[k]) (logMagnitude: H values, X[N-k] has the same magnitude; phase: N values):
//   y = halfswap(Re ifft(sqrt(fs/F0p) X U pw)) + halfswap(Re ifft(X Noise aw)), times
//   timeWindow,
// with U = lowCut (H values) or 1 when lowCut is null, pw and aw the tables' weights and
// Noise a fresh ssAperiodicNoiseSpectrum. Writes N samples to y.
void ssVoicedMix(SynthesisTables* tables, const double* logMagnitude, const double* phase,
                 double F0p, const double* lowCut, int decay, double* y);

// Noise burst of an unvoiced frame from its minimum-phase spectrum X = exp(logRe + i logIm)
// (bins 0 .. N/2 of a Hermitian spectrum): the first N samples of the linear convolution of
// roundHalfUp(fs / 1000) mean-free Gaussian draws with halfswap(Re ifft(X)), times
// timeWindow. Writes N samples to y.
void ssNoiseBurst(SynthesisTables* tables, const double* logRe, const double* logIm, double* y);

// ssNoiseBurst in two steps. ssBurstFilter writes the halfswapped X (re, im: H values) and
// r = Re ifft of it (N values); ssBurstFromFilter draws the noise and writes the burst to y,
// reading re, im and r without changing them, so one filter serves many bursts.
void ssBurstFilter(SynthesisTables* tables, const double* logRe, const double* logIm, double* re,
                   double* im, double* r);
void ssBurstFromFilter(SynthesisTables* tables, const double* re, const double* im, const double* r,
                       double* y);
