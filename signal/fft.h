#pragma once
// Discrete Fourier transforms of length N = 2^e (FFTW underneath).
//   forward  X[k] = sum_n x[n] exp(-2 pi i k n / N)   (unscaled)
//   inverse  x[n] = (1/N) sum_k X[k] exp(+2 pi i k n / N)
// A handle holds its own work arrays; the plans are made once per process for each length
// and kind of transform, on the first call that needs one, and shared by every handle and
// thread (a handle is cheap to make, and its calls allocate nothing after the first of each
// kind). The arrays passed in may be any (unaligned) memory and may alias: results are
// copied out after the transform.

struct FftPlan;

// New handle for length `length`, a power of two from 2 to 2^30; null otherwise, or when
// FFTW cannot plan that length.
// Released with fftfree. A null handle makes the transform calls do nothing.
FftPlan* xfftplan(long length);
void fftfree(FftPlan* plan);  // null is ignored
long fftlength(const FftPlan* plan);

// Complex transforms in place on split arrays re[N], im[N].
void fftforward(FftPlan* plan, double* re, double* im);
void fftinverse(FftPlan* plan, double* re, double* im);

// Forward transform of N real samples x: writes the N/2 + 1 non-negative-frequency bins
// to re[0..N/2], im[0..N/2] (the rest follow by conjugate symmetry); re and im need
// N/2 + 1 elements.
void fftforwardreal(FftPlan* plan, const double* x, double* re, double* im);

// Inverse transform of a Hermitian spectrum given by its bins 0..N/2 (re, im);
// writes the N real samples (scaled by 1/N) to x. Imaginary parts of bins 0 and N/2 are ignored.
void fftinversereal(FftPlan* plan, const double* re, const double* im, double* x);

// The handle's own arrays, for a caller that builds a real transform's input and reads its
// output in place, sparing the copies of the two calls above: N real samples, and the
// N/2 + 1 bins as interleaved (re, im) pairs. The executes are those calls without the
// copies: the inverse is unscaled (multiply by fftScale as fftinversereal does), reads
// the imaginary parts of bins 0 and N/2 (set them to 0 for fftinversereal's result) and
// destroys the bins.
double* fftRealData(FftPlan* plan);
double* fftHalfData(FftPlan* plan);
void fftExecuteForwardReal(FftPlan* plan);
void fftExecuteInverseReal(FftPlan* plan);
double fftScale(const FftPlan* plan);

// Convenience forms on vectors (allocate their result; for tests and one-off use).
// The input is zero-padded or cut to `fftl` (a power of two); a vector without an
// imaginary part is real. Null for a null input or a bad fftl.
struct DoubleVector;
DoubleVector* xdvfft(const DoubleVector* x, long fftl);    // complex result, N bins
DoubleVector* xdvifft(const DoubleVector* x, long fftl);   // complex result, scaled 1/N
DoubleVector* xdvfftabs(const DoubleVector* x, long fftl); // |X[k]|, k = 0..N-1, of x's real part

// FFT filtering: y[n] = sum_k b[k] x[n - k] for n = 0 .. x->length - 1, the first
// x->length samples of the linear convolution (real parts only). One transform of the
// smallest power of two >= len(x) + len(b) - 1. An empty x or b gives x->length zeros;
// null for a null argument or a combined length above 2^30.
DoubleVector* xdvfftfilt(const DoubleVector* b, const DoubleVector* x);
