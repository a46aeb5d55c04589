#pragma once
// The spectral envelope of a frame as a pulse: its real cepstrum, the minimum-phase log
// spectrum folded from it, and the legacy (engine 1008) spectral weight. N = fftl,
// H = fftl / 2 + 1.

struct SynthesisTables;

// Real cepstrum of one spectrogram row (magnitudes, fftl/2 + 1 columns) read through the
// tables' frequencyMap: s[i] = row[frequencyMap[i]] (times weight[i] when weight, H values,
// is given), c = ifft of ln(s + floor) mirrored to N bins. Writes c (N real values, even).
// Negative or NaN values give NaN, never a fault. Uses scratch.halfRe/halfIm.
void ssEnvelopeCepstrum(SynthesisTables* tables, const double* row, const double* weight,
                        double floor, double* c);

// Log spectrum C = logRe + i logIm (bins 0 .. N/2; C[N-k] = conj C[k]) of the minimum-phase
// pulse of cepstrum c: unless zeroPhase is 1, c is folded in place (c[n] doubled for
// 0 < n < N/2, cleared from N/2 on); then it is liftered by the tables' lifter and
// transformed. The minimum-phase spectrum is X = exp(C).
void ssMinimumPhaseLogSpectrum(SynthesisTables* tables, double* c, int zeroPhase, double* logRe,
                               double* logIm);

// Legacy weight, H values: w[i] = 1 / (1 + exp(-(fs i / fftl - centre) slope)), a sigmoid
// that removes components below about centre Hz (slope in 1/Hz).
void ssLegacyWeight(double fs, long fftl, double centre, double slope, double* w);
