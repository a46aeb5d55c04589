/*
 * Plain arithmetic on the frame number and the note's timing picks the analysis frame to fetch and
 * the share of the sounding note in an overlap.
 */
#include "driver/frame_mapping.h"

#include <cmath>

#include "sequence/note.h"

namespace {

// Consonant length scale per dynamics step: 2^((64 - dynamics) / 64).
constexpr double kDynamicsStep = 0.015625;

// 0 / 0, when the scaled consonant fills the whole note and d equals h, gives NaN; -1 turns that
// into an index outside the analysis.
int32_t truncToInt32(double x) {
    if (std::isnan(x)) return -1;
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(x);
}

}  // namespace

int32_t analysisFrameIndex(int32_t i, const Note& n, int32_t A, double fp) {
    const double h = std::trunc(std::pow(2.0, (64 - n.dynamics) * kDynamicsStep) * n.consonant / fp);
    const double d = static_cast<double>(i) - n.startFrame;
    if (d < h) {
        // With consonant 100, dynamics 0 and fp 1, h is 200, so d = 50 reads 25 frames past the
        // offset.
        return truncToInt32(std::trunc(n.consonant * (d / h) / fp) + std::trunc(n.offset / fp));
    }
    const double span = static_cast<double>(n.endFrame) - n.startFrame - h;
    const double tail = (static_cast<double>(n.blank) + h) / fp;
    return truncToInt32(std::trunc((d - h) / span * (A - tail)) +
                        std::trunc((static_cast<double>(n.offset) + n.consonant) / fp));
}

// An overlap from frame 80 to 100 gives 0.5 at frame 90. The two bounds must differ, as their
// distance is the divisor.
double crossFadeWeight(int32_t i, int32_t endFrame, int32_t nextStartFrame) {
    return (static_cast<double>(endFrame) - i) / (static_cast<double>(endFrame) - nextStartFrame);
}
