#pragma once
// Element operations, windows, interpolation and rounding of the engine.

struct DoubleVector;

// floor(x + 0.5): 2.5 gives 3, -2.5 gives -2.
inline double roundHalfUp(double x);

// Half swap: element n moves to (n + N/2) mod N, N/2 rounded down (imaginary part too,
// when present). In place.
void dvfftshift(DoubleVector* x);
void dvfftshift(double* x, long n);

// Mirror: x[N - j] = x[j] for j = 1 .. N/2 - 1 (imaginary part negated). In place;
// x[0] and x[N/2] are kept.
void dvmirror(DoubleVector* x);

// Hanning window of length m: w[i] = 0.5 - 0.5 cos(2 pi (i + 1) / (m + 1)); m = 1 gives {1},
// m <= 0 an empty vector.
DoubleVector* xdvhanning(long m);

// Linear interpolation of the table (x[k], y[k]) (x non-decreasing) at every point of xi:
// bracketing segment by binary search, end segments extended, equal x giving y[k],
// a one-point table giving y[0]. The segment is the last k in 0 .. n-2 with x[k] <= u
// (k = 0 before the table), so at a step (x[k] = x[k+1] inside the table) u takes the
// value after the step. Null when an argument is null, the table is empty or x and y
// differ in length. interp1l returns 0 for an empty table.
DoubleVector* xdvinterp1l(const DoubleVector* x, const DoubleVector* y, const DoubleVector* xi);
double interp1l(const double* x, const double* y, long n, double u);

// interp1l over a table given by accessors x(k) and y(k), k = 0 .. n-1 (n >= 1), for tables
// that are computed rather than stored.
template <typename X, typename Y>
double interp1lAt(const X& x, const Y& y, long n, double u) {
    if (n == 1) return y(0);
    // The last k in 0 .. n-2 with x(k) <= u (k = 0 when u lies before the table).
    long lo = 0;
    long hi = n - 1;
    while (hi - lo > 1) {
        const long mid = lo + (hi - lo) / 2;
        if (x(mid) <= u) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    const double x0 = x(lo);
    const double dx = x(lo + 1) - x0;
    if (dx == 0.0) return y(lo);
    return y(lo) + (u - x0) * (y(lo + 1) - y(lo)) / dx;
}

#include <cmath>
inline double roundHalfUp(double x) { return std::floor(x + 0.5); }
