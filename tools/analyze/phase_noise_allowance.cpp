#include "analyze/phase_noise_allowance.h"

#include <algorithm>
#include <cmath>

#include "straight/group_delay.h"

namespace analysis {

std::vector<double> randomPhaseNoiseShare(long fftl, double fs, const PhaseNoiseSettings& settings) {
    std::vector<double> share(fftl / 2 + 1);
    ssRandomPhaseVariance(fftl, fs, settings.gdbw, settings.gdsd, settings.gdCornerFrequency, share.data());
    for (double& s : share) s = 1.0 - std::exp(-s);
    return share;
}

void allowForPhaseNoise(FrameMatrix* ap, const std::vector<double>& f0, long fftl, double fs, double floorDb,
                        const PhaseNoiseSettings& settings) {
    const long bins = fftl / 2 + 1;
    if (ap->bins != bins) return;
    const std::vector<double> share = randomPhaseNoiseShare(fftl, fs, settings);
    // Below this share the correction is under 0.005 dB even at a -60 dB floor (it moves a
    // share t by at most 10 log10(1 + s / t) dB): those bins are left as they are.
    constexpr double kNegligibleShare = 1e-9;
    long first = 0;
    while (first < bins && share[first] < kNegligibleShare) ++first;
    const double floorShare = std::pow(10.0, floorDb / 10.0);
    for (long i = 0; i < ap->frames && i < static_cast<long>(f0.size()); ++i) {
        if (f0[i] <= 0.0) continue;
        double* row = ap->row(i);
        for (long j = first; j < bins; ++j) {
            const double t = std::pow(10.0, row[j] / 10.0), s = share[j];
            const double a = s < 1.0 ? (t - s) / (1.0 - s) : 0.0;
            row[j] = 10.0 * std::log10(std::max(floorShare, std::min(1.0, a)));
        }
    }
}

}  // namespace analysis
