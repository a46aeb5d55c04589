#pragma once
// Block draws from the process-wide generator of signal/random.h. Each call produces
// exactly the values, in the same order, that the same number of single draws would, and
// leaves the generator where they would; it only runs several steps of the recurrence side
// by side (each lane jumps ahead by a fixed number of steps), which a hot loop can afford.

// Writes n Gaussian draws of mean 0 and standard deviation 1 to out[0 .. n-1]: the values of
// n successive randomGauss(0.0, 1.0) calls. n <= 0 writes and draws nothing.
void randomGaussFill(double* out, long n);

// Draws n Gaussians like randomGaussFill, keeps the first min(n, keep) in out and returns the
// sum of all n (in draw order), so a caller can take the mean of a long draw without
// storing it. n <= 0 returns 0.
double randomGaussFillSum(double* out, long keep, long n);
