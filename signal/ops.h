#pragma once
// Element operations, windows, interpolation and rounding of the engine.

struct DoubleVector;

// floor(x + 0.5): 2.5 gives 3, -2.5 gives -2.
inline double roundHalfUp(double x);

// Half swap: element n moves to (n + N/2) mod N (imaginary part too, when present).
void dvfftshift(DoubleVector* x);
void dvfftshift(double* x, long n);

// Mirror: x[N - j] = x[j] for j = 1 .. N/2 - 1 (imaginary part negated).
void dvmirror(DoubleVector* x);

// Hanning window of length m: w[i] = 0.5 - 0.5 cos(2 pi (i + 1) / (m + 1)); m = 1 gives {1}.
DoubleVector* xdvhanning(long m);

// Linear interpolation of the table (x[k], y[k]) (x non-decreasing) at every point of xi:
// bracketing segment by binary search, end segments extended, equal x giving y[k],
// a one-point table giving y[0]. Null when the table is empty or x and y differ in length.
DoubleVector* xdvinterp1l(const DoubleVector* x, const DoubleVector* y, const DoubleVector* xi);
double interp1l(const double* x, const double* y, long n, double u);

#include <cmath>
inline double roundHalfUp(double x) { return std::floor(x + 0.5); }
