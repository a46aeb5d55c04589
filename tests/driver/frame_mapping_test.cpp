/*
 * Checks the arithmetic of rendering against hand-computed values: which analysis frame a note's
 * output frame reads, how a cross-fade weight falls, and how a signal is scaled to its peak.
 */
#include "driver/frame_mapping.h"
#include "driver/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "sequence/note.h"
#include "signal/thread_pool.h"

namespace {

Note mappedNote(uint8_t dynamics) {
    Note n(0, 1);
    n.startFrame = 0;
    n.endFrame = 500;
    n.dynamics = dynamics;
    n.consonant = 100;
    n.offset = 50;
    n.blank = 100;
    return n;
}

// With h the length of the consonant part, frames below h map to 50 + frame * 100 / h. Later ones
// spread 1000 - 100 - h analysis frames over the remaining 500 - h, starting at 150. At dynamics
// 64, h is 100, so frame 300 gives 150 + 200 * 800 / 400 = 550.
TEST(AnalysisFrameIndex, ConsonantThenVowel) {
    const struct {
        uint8_t dynamics;
        int32_t frame, index;
    } cases[] = {
        {64, 0, 50},   {64, 1, 51},   {64, 50, 100}, {64, 99, 149},  {64, 100, 150},
        {64, 101, 152}, {64, 300, 550}, {64, 499, 948},
        // dynamics 0 doubles the consonant part: h = 200
        {0, 0, 50},    {0, 100, 100}, {0, 199, 149}, {0, 200, 150},  {0, 499, 847},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.index, analysisFrameIndex(c.frame, mappedNote(c.dynamics), 1000, 1.0))
            << "dynamics " << int(c.dynamics) << " frame " << c.frame;
    }
}

TEST(AnalysisFrameIndex, NoConsonantUsesTheVowelMappingThroughout) {
    Note n = mappedNote(64);
    n.consonant = 0;
    EXPECT_EQ(50, analysisFrameIndex(0, n, 1000, 1.0));
    EXPECT_EQ(50 + 1, analysisFrameIndex(1, n, 1000, 1.0));  // trunc(1/500 * 900) = 1
}

TEST(AnalysisFrameIndex, HugeValuesStayInRange) {
    Note n = mappedNote(64);
    n.offset = INT32_MAX;
    n.consonant = INT32_MAX;
    // Offset plus consonant exceeds 32 bits, so the result must saturate instead of wrapping
    // negative.
    EXPECT_EQ(INT32_MAX, analysisFrameIndex(499, n, 1000, 1.0));
}

TEST(CrossFadeWeight, FallsLinearlyOverTheOverlap) {
    // The weight is (end - frame) / (end - start), here (970 - 941) / 30.
    EXPECT_DOUBLE_EQ(29.0 / 30, crossFadeWeight(941, 970, 940));
    EXPECT_DOUBLE_EQ(0.5, crossFadeWeight(955, 970, 940));
    EXPECT_DOUBLE_EQ(1.0 / 30, crossFadeWeight(969, 970, 940));
}

TEST(NormalizePeak, OnlyLouderSignalsAreScaled) {
    double quiet[] = {0.8, -0.5, 0.1};
    normalizePeak(quiet, 3);
    EXPECT_EQ(0.8, quiet[0]);
    double loud[] = {1.0, -2.5, 0.5};
    normalizePeak(loud, 3);
    // The peak is 2.5 in magnitude, so 1.0 becomes 1.0 / 2.5 = 0.4.
    EXPECT_DOUBLE_EQ(0.4, loud[0]);
    EXPECT_DOUBLE_EQ(-1.0, loud[1]);
    EXPECT_DOUBLE_EQ(0.2, loud[2]);
    // A null signal must be tolerated; a crash is the only way this line fails.
    normalizePeak(nullptr, 3);
}

TEST(NormalizePeak, ThreadsGiveTheSameSamples) {
    // Three stretches and a bit; the peak in the last, a NaN in the first.
    std::vector<double> signal(3 * (1 << 20) + 5);
    for (size_t n = 0; n < signal.size(); ++n) signal[n] = std::sin(0.001 * static_cast<double>(n)) * 0.9;
    signal[7] = std::nan("");
    signal[signal.size() - 2] = -3.25;
    std::vector<double> alone = signal;
    normalizePeak(alone.data(), static_cast<int32_t>(alone.size()));
    // The NaN must not hide the peak of 3.25 from the search.
    EXPECT_EQ(alone[signal.size() - 2], -1.0);
    ThreadPool pool(3);
    normalizePeak(signal.data(), static_cast<int32_t>(signal.size()), &pool);
    // Compares bytes because a NaN never equals itself, and because the threaded result must match
    // to the last bit.
    EXPECT_EQ(std::memcmp(signal.data(), alone.data(), signal.size() * sizeof(double)), 0);
}

}  // namespace
