#include "signal/fft.h"

#include <fftw3.h>

#include <climits>
#include <cmath>
#include <mutex>

#include "signal/memory.h"
#include "signal/vector.h"

// The plans run on the handle's own FFTW-aligned arrays, so FFTW picks the same codelets
// on every call and every run (FFTW_ESTIMATE does not measure): results are bit-identical
// across runs. The caller's arrays are copied in and out.
struct FftPlan {
    long n;
    double scale;           // 1/n
    fftw_complex* cbuf;     // n complex values, in-place complex transforms
    double* rbuf;           // n real samples
    fftw_complex* hbuf;     // n/2 + 1 bins of the real transforms
    fftw_plan forward;
    fftw_plan inverse;
    fftw_plan forwardReal;  // rbuf -> hbuf
    fftw_plan inverseReal;  // hbuf -> rbuf (destroys hbuf)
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

// Runs a complex plan of the handle on split arrays, scaling the result by `scale`.
void runComplex(FftPlan* plan, fftw_plan which, double scale, double* re, double* im) {
    const long n = plan->n;
    fftw_complex* c = plan->cbuf;
    for (long i = 0; i < n; ++i) {
        c[i][0] = re[i];
        c[i][1] = im[i];
    }
    fftw_execute(which);
    for (long i = 0; i < n; ++i) {
        re[i] = c[i][0] * scale;
        im[i] = c[i][1] * scale;
    }
}

// Serialises making and destroying plans, which may happen on several threads at once
// (recursive: a failed xfftplan frees its handle while holding it).
std::recursive_mutex& plannerMutex() {
    static std::recursive_mutex m;
    return m;
}

}  // namespace

FftPlan* xfftplan(long length) {
    if (!isPowerOfTwo(length)) return nullptr;
    auto* p = static_cast<FftPlan*>(spCalloc(sizeof(FftPlan)));
    int n = static_cast<int>(length);
    p->n = length;
    p->scale = 1.0 / static_cast<double>(length);
    p->cbuf = static_cast<fftw_complex*>(fftwAlloc(sizeof(fftw_complex) * length));
    p->rbuf = static_cast<double*>(fftwAlloc(sizeof(double) * length));
    p->hbuf = static_cast<fftw_complex*>(fftwAlloc(sizeof(fftw_complex) * (length / 2 + 1)));
    // FFTW's planner is not thread-safe; only executing a plan is.
    std::lock_guard<std::recursive_mutex> lock(plannerMutex());
    p->forward = fftw_plan_dft_1d(n, p->cbuf, p->cbuf, FFTW_FORWARD, FFTW_ESTIMATE);
    p->inverse = fftw_plan_dft_1d(n, p->cbuf, p->cbuf, FFTW_BACKWARD, FFTW_ESTIMATE);
    p->forwardReal = fftw_plan_dft_r2c_1d(n, p->rbuf, p->hbuf, FFTW_ESTIMATE);
    p->inverseReal = fftw_plan_dft_c2r_1d(n, p->hbuf, p->rbuf, FFTW_ESTIMATE);
    if (p->forward == nullptr || p->inverse == nullptr || p->forwardReal == nullptr ||
        p->inverseReal == nullptr) {
        fftfree(p);
        return nullptr;
    }
    return p;
}

void fftfree(FftPlan* plan) {
    if (plan == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(plannerMutex());
    if (plan->forward != nullptr) fftw_destroy_plan(plan->forward);
    if (plan->inverse != nullptr) fftw_destroy_plan(plan->inverse);
    if (plan->forwardReal != nullptr) fftw_destroy_plan(plan->forwardReal);
    if (plan->inverseReal != nullptr) fftw_destroy_plan(plan->inverseReal);
    fftw_free(plan->cbuf);
    fftw_free(plan->rbuf);
    fftw_free(plan->hbuf);
    spFree(plan);
}

long fftlength(const FftPlan* plan) { return plan != nullptr ? plan->n : -1; }

void fftforward(FftPlan* plan, double* re, double* im) {
    if (plan != nullptr) runComplex(plan, plan->forward, 1.0, re, im);
}

void fftinverse(FftPlan* plan, double* re, double* im) {
    if (plan != nullptr) runComplex(plan, plan->inverse, plan->scale, re, im);
}

void fftforwardreal(FftPlan* plan, const double* x, double* re, double* im) {
    if (plan == nullptr) return;
    const long n = plan->n;
    const long h = n / 2;
    double* r = plan->rbuf;
    for (long i = 0; i < n; ++i) r[i] = x[i];
    fftw_execute(plan->forwardReal);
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
    fftw_execute(plan->inverseReal);
    const double* r = plan->rbuf;
    for (long i = 0; i < n; ++i) x[i] = r[i] * s;
}

double* fftRealData(FftPlan* plan) { return plan != nullptr ? plan->rbuf : nullptr; }

double* fftHalfData(FftPlan* plan) { return plan != nullptr ? plan->hbuf[0] : nullptr; }

void fftExecuteForwardReal(FftPlan* plan) {
    if (plan != nullptr) fftw_execute(plan->forwardReal);
}

void fftExecuteInverseReal(FftPlan* plan) {
    if (plan != nullptr) fftw_execute(plan->inverseReal);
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
    fftw_execute(plan->forwardReal);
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
    fftw_execute(plan->forwardReal);
    for (long k = 0; k <= h; ++k) {
        spectrum[k][0] = plan->hbuf[k][0];
        spectrum[k][1] = plan->hbuf[k][1];
    }
    for (long i = 0; i < n; ++i) plan->rbuf[i] = i < nx ? x->data[i] : 0.0;
    fftw_execute(plan->forwardReal);
    for (long k = 0; k <= h; ++k) {
        double ar = plan->hbuf[k][0], ai = plan->hbuf[k][1];
        double br = spectrum[k][0], bi = spectrum[k][1];
        plan->hbuf[k][0] = ar * br - ai * bi;
        plan->hbuf[k][1] = ar * bi + ai * br;
    }
    fftw_execute(plan->inverseReal);
    for (long i = 0; i < nx; ++i) y->data[i] = plan->rbuf[i] * plan->scale;

    fftw_free(spectrum);
    fftfree(plan);
    return y;
}
