#pragma once
// Phase manipulations of a voiced pulse: the sub-sample delay and the random group delay
// above a corner frequency, with the four tables they read (delayRamp, gdBlend, gdSmoother,
// gdHighPass). Phases are in radians, frequencies in Hz, gdsd in milliseconds. N = fftl,
// H = fftl / 2 + 1.

struct DoubleVector;
struct FftPlan;
struct SynthesisTables;

// delayRamp (N): 0 at k = 0, pi (x tanh(7.5) - tanh(7.5 x)) with x = 2 (k - N/2) / N
// otherwise: the phase slope of a one-sample delay, bent smoothly through 0 at Nyquist.
void ssFillDelayRamp(double* ramp, long fftl);

// gdBlend (N): 1 / (1 + exp(-40 (k - N/2) / N)), about 0 at DC, 0.5 at Nyquist, about 1 at N-1.
void ssFillGdBlend(double* blend, long fftl);

// gdHighPass (H): 1 / (1 + exp(-((k + 1) fs / N - gdCornerFrequency) / 300)).
void ssFillGdHighPass(double* highPass, long fftl, double fs, double gdCornerFrequency);

// The normalised Gaussian over frequency that smooths the group-delay noise: N values
// exp(-(pi/4) ((k - N/2) fs / N / gdbw)^2) divided by their sum, peak at index N/2.
// New vector owned by the caller.
DoubleVector* xssGetGroupDelaySmoothWindow(double gdbw, double fs, long fftl);

// gdSmoother (N): the real part of the forward transform of that window after a half swap,
// so that smoothing along frequency becomes a product in the transform domain.
void ssFillGdSmoother(FftPlan* fft, double* smoother, double gdbw, double fs, long fftl);

// Phase step per bin, radians, of a delay of gdsd ms after smoothing over gdbw Hz:
// sqrt(fftl gdbw / fs) (2 pi fs / fftl) gdsd / 1000.
double ssGroupDelayScale(double gdbw, double gdsd, double fs, long fftl);

// Random group delay of one pulse: draws H Gaussians (k = 0, 1, ...), weights them by
// highPass (H, or null), smooths them by smoother (N, or null), scales them by
// ssGroupDelayScale and writes the symmetric result g[0 .. N-1] (g[N-k] = g[k]).
// halfRe, halfIm (H) and work (N) are work arrays; nothing is allocated.
void ssGetGroupDelay(FftPlan* fft, const double* smoother, const double* highPass, double gdbw,
                     double gdsd, double fs, long fftl, double* g, double* halfRe, double* halfIm,
                     double* work);

// The same as a new vector of N values owned by the caller (smoother, highPass may be null).
DoubleVector* xssGetGroupDelay(FftPlan* fft, const DoubleVector* smoother,
                               const DoubleVector* highPass, double gdbw, double gdsd, double fs,
                               long fftl);

// Phase of one pulse's random phase factor E[k] = exp(i psi[k]), k = 0 .. N-1: the integral
// of a fresh ssGetGroupDelay draw (with the tables' smoother, high-pass, gdbw, gdsd and fs),
// negated, plus a wrap correction blended over the negative frequencies so that bin N-1
// matches the conjugate of bin 1 modulo 2 pi. Writes psi (N); uses the tables' scratch
// half spectra and work array.
void ssRandomPhase(SynthesisTables* tables, double* psi);

// The variance (radians squared) of ssRandomPhase's psi[k], k = 0 .. N/2, over the draws,
// for the given settings: psi is a linear function of Gaussian draws, so its variance is
// computed exactly from the smoother, the high-pass and the scale, leaving out the wrap
// correction (its blend is below 5e-5 up to 0.75 of the Nyquist frequency). A periodic
// component at bin k keeps exp(-variance[k]) of its power across pulses and the rest,
// 1 - exp(-variance[k]), becomes noise. Writes variance (H values); allocates its own
// work arrays (it is no per-pulse routine).
void ssRandomPhaseVariance(long fftl, double fs, double gdbw, double gdsd, double gdCornerFrequency,
                           double* variance);

// Sub-sample delay in phase form: phase[k] -= frac delayRamp[k] for k = 0 .. n-1, i.e.
// X[k] exp(-i frac delayRamp[k]), which delays the pulse by frac samples. frac == 0 leaves
// the phase untouched.
void ssSubSampleDelayPhase(double* phase, const double* delayRamp, long n, double frac);
