#include "signal/fft.h"

#include <fftw3.h>

#include <climits>
#include <cmath>
#include <mutex>

#include "signal/fft_planner.h"
#include "signal/memory.h"
#include "signal/vector.h"

// FFTW plans are made once per process for each length and kind of transform, when the
// first handle of that length is made, and kept to the end: making one costs milliseconds (as much as hundreds of
// transforms), so a handle made per thread or per recording must not pay it again. A
// handle runs the shared plans on its own FFTW-aligned arrays through FFTW's new-array
// execute, which may run one plan on several threads at once; FFTW_ESTIMATE does not
// measure, so a length always gets the same plan and the results are bit-identical across
// handles, threads and runs. The caller's arrays are copied in and out.
struct FftPlan {
    long n;
    double scale;           // 1/n
    fftw_complex* cbuf;     // n complex values, in-place complex transforms
    double* rbuf;           // n real samples
    fftw_complex* hbuf;     // n/2 + 1 bins of the real transforms
    fftw_plan plans[kFftKinds];  // the shared plans of this length, by kind
};

namespace {

constexpr long kMaxLength = 1L << 30;  // FFTW takes the length as an int

bool isPowerOfTwo(long n) { return n >= 2 && n <= kMaxLength && (n & (n - 1)) == 0; }

void* fftwAlloc(size_t bytes) {
    void* p = fftw_malloc(bytes);
    if (p == nullptr) spAllocationFailed(bytes);
    return p;
}

long nextPowerOfTwo(long n) {
    long p = 2;
    while (p < n && p <= kMaxLength / 2) p *= 2;
    return p;
}

// Copies x into re/im, zero-padded or cut to n; a real x has imaginary parts 0.
void loadComplex(const DoubleVector* x, long n, double* re, double* im) {
    long m = x->length < n ? x->length : n;
    for (long i = 0; i < m; ++i) {
        re[i] = x->data[i];
        im[i] = x->imag != nullptr ? x->imag[i] : 0.0;
    }
    for (long i = m; i < n; ++i) re[i] = im[i] = 0.0;
}

DoubleVector* transformVector(const DoubleVector* x, long fftl, bool inverse) {
    if (x == nullptr || !isPowerOfTwo(fftl)) return nullptr;
    FftPlan* plan = xfftplan(fftl);
    if (plan == nullptr) return nullptr;
    DoubleVector* y = xdvcalloc(fftl);
    loadComplex(x, fftl, y->data, y->imag);
    if (inverse) {
        fftinverse(plan, y->data, y->imag);
    } else {
        fftforward(plan, y->data, y->imag);
    }
    fftfree(plan);
    return y;
}

// Serialises FFTW's planner, which is not thread-safe (executing a plan is).
std::mutex& plannerMutex() {
    static std::mutex m;
    return m;
}

// The process's plan of `kind` for length 2^e, made on first use. The build's wisdom is
// imported before the first, so that the planner finds its plans at once.
fftw_plan sharedPlan(int e, int kind) {
    static fftw_plan plans[31][kFftKinds] = {};
    static bool wisdomImported = false;
    std::lock_guard<std::mutex> lock(plannerMutex());
    if (!wisdomImported) {
        wisdomImported = true;
        if (kFftWisdom[0] != '\0') fftw_import_wisdom_from_string(kFftWisdom);
    }
    fftw_plan& p = plans[e][kind];
    if (p == nullptr) p = planFftKind(1 << e, kind);
    return p;
}

// Runs a complex transform on split arrays, scaling the result by `scale`.
void runComplex(FftPlan* plan, int kind, double scale, double* re, double* im) {
    fftw_plan which = plan->plans[kind];
    const long n = plan->n;
    fftw_complex* c = plan->cbuf;
    for (long i = 0; i < n; ++i) {
        c[i][0] = re[i];
        c[i][1] = im[i];
    }
    fftw_execute_dft(which, c, c);
    for (long i = 0; i < n; ++i) {
        re[i] = c[i][0] * scale;
        im[i] = c[i][1] * scale;
    }
}

// The real transforms on the handle's arrays: rbuf -> hbuf, and hbuf -> rbuf (destroying hbuf).
void executeForwardReal(FftPlan* plan) { fftw_execute_dft_r2c(plan->plans[kFftForwardReal], plan->rbuf, plan->hbuf); }

void executeInverseReal(FftPlan* plan) { fftw_execute_dft_c2r(plan->plans[kFftInverseReal], plan->hbuf, plan->rbuf); }

}  // namespace

FftPlan* xfftplan(long length) {
    if (!isPowerOfTwo(length)) return nullptr;
    auto* p = static_cast<FftPlan*>(spCalloc(sizeof(FftPlan)));
    p->n = length;
    p->scale = 1.0 / static_cast<double>(length);
    p->cbuf = static_cast<fftw_complex*>(fftwAlloc(sizeof(fftw_complex) * length));
    p->rbuf = static_cast<double*>(fftwAlloc(sizeof(double) * length));
    p->hbuf = static_cast<fftw_complex*>(fftwAlloc(sizeof(fftw_complex) * (length / 2 + 1)));
    // Every kind is looked up now, so that a length FFTW cannot plan fails here, not later
    // in a transform that would leave its arrays as they were.
    int e = 0;
    while ((1L << e) < length) ++e;
    for (int kind = 0; kind < kFftKinds; ++kind) {
        p->plans[kind] = sharedPlan(e, kind);
        if (p->plans[kind] == nullptr) {
            fftfree(p);
            return nullptr;
        }
    }
    return p;
}

void fftfree(FftPlan* plan) {
    if (plan == nullptr) return;
    fftw_free(plan->cbuf);
    fftw_free(plan->rbuf);
    fftw_free(plan->hbuf);
    spFree(plan);
}

long fftlength(const FftPlan* plan) { return plan != nullptr ? plan->n : -1; }

void fftforward(FftPlan* plan, double* re, double* im) {
    if (plan != nullptr) runComplex(plan, kFftForward, 1.0, re, im);
}

void fftinverse(FftPlan* plan, double* re, double* im) {
    if (plan != nullptr) runComplex(plan, kFftInverse, plan->scale, re, im);
}

void fftforwardreal(FftPlan* plan, const double* x, double* re, double* im) {
    if (plan == nullptr) return;
    const long n = plan->n;
    const long h = n / 2;
    double* r = plan->rbuf;
    for (long i = 0; i < n; ++i) r[i] = x[i];
    executeForwardReal(plan);
    const fftw_complex* c = plan->hbuf;
    for (long k = 0; k <= h; ++k) {
        re[k] = c[k][0];
        im[k] = c[k][1];
    }
}

void fftinversereal(FftPlan* plan, const double* re, const double* im, double* x) {
    if (plan == nullptr) return;
    const long n = plan->n;
    const long h = n / 2;
    const double s = plan->scale;
    fftw_complex* c = plan->hbuf;
    for (long k = 0; k <= h; ++k) {
        c[k][0] = re[k];
        c[k][1] = im[k];
    }
    c[0][1] = 0.0;
    c[h][1] = 0.0;
    executeInverseReal(plan);
    const double* r = plan->rbuf;
    for (long i = 0; i < n; ++i) x[i] = r[i] * s;
}

double* fftRealData(FftPlan* plan) { return plan != nullptr ? plan->rbuf : nullptr; }

double* fftHalfData(FftPlan* plan) { return plan != nullptr ? plan->hbuf[0] : nullptr; }

void fftExecuteForwardReal(FftPlan* plan) {
    if (plan != nullptr) executeForwardReal(plan);
}

void fftExecuteInverseReal(FftPlan* plan) {
    if (plan != nullptr) executeInverseReal(plan);
}

double fftScale(const FftPlan* plan) { return plan != nullptr ? plan->scale : 0.0; }

DoubleVector* xdvfft(const DoubleVector* x, long fftl) { return transformVector(x, fftl, false); }

DoubleVector* xdvifft(const DoubleVector* x, long fftl) { return transformVector(x, fftl, true); }

DoubleVector* xdvfftabs(const DoubleVector* x, long fftl) {
    if (x == nullptr || !isPowerOfTwo(fftl)) return nullptr;
    FftPlan* plan = xfftplan(fftl);
    if (plan == nullptr) return nullptr;
    const long h = fftl / 2;
    DoubleVector* a = xdvalloc(fftl);
    long m = x->length < fftl ? x->length : fftl;
    for (long i = 0; i < m; ++i) plan->rbuf[i] = x->data[i];
    for (long i = m; i < fftl; ++i) plan->rbuf[i] = 0.0;
    executeForwardReal(plan);
    for (long k = 0; k <= h; ++k) {
        a->data[k] = std::sqrt(plan->hbuf[k][0] * plan->hbuf[k][0] + plan->hbuf[k][1] * plan->hbuf[k][1]);
    }
    for (long k = h + 1; k < fftl; ++k) a->data[k] = a->data[fftl - k];
    fftfree(plan);
    return a;
}

DoubleVector* xdvfftfilt(const DoubleVector* b, const DoubleVector* x) {
    if (b == nullptr || x == nullptr) return nullptr;
    const long nx = x->length;
    const long nb = b->length;
    DoubleVector* y = xdvalloc(nx);
    if (nx == 0 || nb == 0) return y;
    // One transform long enough that the circular convolution equals the linear one.
    if (nx > kMaxLength || nb > kMaxLength || nx + nb - 1 > kMaxLength) {
        xdvfree(y);
        return nullptr;
    }
    const long n = nextPowerOfTwo(nx + nb - 1);
    const long h = n / 2;
    FftPlan* plan = xfftplan(n);
    if (plan == nullptr) {
        xdvfree(y);
        return nullptr;
    }
    auto* spectrum = static_cast<fftw_complex*>(fftwAlloc(sizeof(fftw_complex) * (h + 1)));

    for (long i = 0; i < n; ++i) plan->rbuf[i] = i < nb ? b->data[i] : 0.0;
    executeForwardReal(plan);
    for (long k = 0; k <= h; ++k) {
        spectrum[k][0] = plan->hbuf[k][0];
        spectrum[k][1] = plan->hbuf[k][1];
    }
    for (long i = 0; i < n; ++i) plan->rbuf[i] = i < nx ? x->data[i] : 0.0;
    executeForwardReal(plan);
    for (long k = 0; k <= h; ++k) {
        double ar = plan->hbuf[k][0], ai = plan->hbuf[k][1];
        double br = spectrum[k][0], bi = spectrum[k][1];
        plan->hbuf[k][0] = ar * br - ai * bi;
        plan->hbuf[k][1] = ar * bi + ai * br;
    }
    executeInverseReal(plan);
    for (long i = 0; i < nx; ++i) y->data[i] = plan->rbuf[i] * plan->scale;

    fftw_free(spectrum);
    fftfree(plan);
    return y;
}
