/*
 * Works on raw arrays or on DoubleVectors, either in place or by returning a new vector from
 * xdvalloc. The vector forms check their arguments and then hand the work to the array forms, and
 * table lookup ends in the interp1lAt template.
 */
#include "signal/ops.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "signal/vector.h"

// For odd n a second call does not undo the first: 0 1 2 3 4 becomes 3 4 0 1 2, then 1 2 3 4 0.
void dvfftshift(double* x, long n) {
    if (x == nullptr || n < 2) return;
    // Element i moves to (i + n/2) mod n: a right rotation by n/2.
    std::rotate(x, x + (n - n / 2), x + n);
}

void dvfftshift(DoubleVector* x) {
    if (x == nullptr) return;
    dvfftshift(x->data, x->length);
    // A real vector has a null imag, which the array form ignores.
    dvfftshift(x->imag, x->length);
}

void dvmirror(DoubleVector* x) {
    if (x == nullptr) return;
    const long n = x->length;
    for (long j = 1; j < n / 2; ++j) {
        x->data[n - j] = x->data[j];
        if (x->imag != nullptr) x->imag[n - j] = -x->imag[j];
    }
}

DoubleVector* xdvhanning(long m) {
    DoubleVector* w = xdvalloc(m);
    // Dividing by length + 1 keeps the zero end points outside the window: length 3 gives 0.5, 1,
    // 0.5.
    const double step = 2.0 * std::numbers::pi / static_cast<double>(w->length + 1);
    for (long i = 0; i < w->length; ++i) w->data[i] = 0.5 - 0.5 * std::cos(step * static_cast<double>(i + 1));
    return w;
}

double interp1l(const double* x, const double* y, long n, double u) {
    // interp1lAt needs n >= 1; with n = 0 it would still read x(0).
    if (x == nullptr || y == nullptr || n <= 0) return 0.0;
    return interp1lAt([x](long k) { return x[k]; }, [y](long k) { return y[k]; }, n, u);
}

DoubleVector* xdvinterp1l(const DoubleVector* x, const DoubleVector* y, const DoubleVector* xi) {
    if (x == nullptr || y == nullptr || xi == nullptr) return nullptr;
    if (x->length <= 0 || x->length != y->length) return nullptr;
    DoubleVector* yi = xdvalloc(xi->length);
    for (long i = 0; i < xi->length; ++i) yi->data[i] = interp1l(x->data, y->data, x->length, xi->data[i]);
    return yi;
}
