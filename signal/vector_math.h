#pragma once
// Element-wise sine/cosine, exponential and logarithm over arrays, written so that the
// compiler vectorises them: the synthesis evaluates thousands per pulse. Each agrees with
// the standard library function to within a few units in the last place. The outputs
// must not overlap the input.

// s[i] = sin(x[i]), c[i] = cos(x[i]). Arguments beyond 2^19 in magnitude, infinities and
// NaN are handed to the standard library.
void vsincos(const double* x, double* s, double* c, long n);

// y[i] = exp(x[i]). x < -708 gives 0 (true results below 3.3e-308); results above the
// largest double are +inf; NaN stays NaN.
void vexp(const double* x, double* y, long n);

// y[i] = log(x[i]). Zero, negative, subnormal, infinite and NaN arguments are handed to the
// standard library (-inf, NaN, ...).
void vlog(const double* x, double* y, long n);
