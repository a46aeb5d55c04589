#pragma once
// A frames x bins matrix of doubles, row-major: the form the estimators hand out.

#include <vector>

namespace analysis {

struct FrameMatrix {
    long frames = 0;
    long bins = 0;
    std::vector<double> values;  // frames * bins

    FrameMatrix() = default;
    FrameMatrix(long f, long b, double fill = 0.0) : frames(f), bins(b), values(f * b, fill) {}
    double* row(long i) { return values.data() + i * bins; }
    const double* row(long i) const { return values.data() + i * bins; }
};

}  // namespace analysis
