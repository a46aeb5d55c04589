// koe-stf convert's loss measure and weight choice.
#include "stf/stf_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

stf::File threeChunks(double f0, double ap, double spectrum) {
    stf::File f;
    f.chunks = {stf::f0Chunk(std::vector<double>(10, f0)),
                stf::dataChunk(stf::kAperiodicityId, std::vector<std::vector<double>>(10, std::vector<double>(5, ap))),
                stf::dataChunk(stf::kSpectrogramId,
                               std::vector<std::vector<double>>(10, std::vector<double>(5, spectrum)))};
    return f;
}

TEST(StfConvert, WeightsKeptWhenTheyFitAndChosenWhenNot) {
    // A 16-bit file's own weights already fit 16 bits: kept, no loss.
    stf::File f = threeChunks(150.0, -20.0, 0.5);
    f.chunks[0].data.bits = 16;
    f.chunks[0].data.weight = 0.02;
    for (const stf::ChunkLoss& l : stf::convert(f, {std::nullopt, 16, std::nullopt})) {
        SCOPED_TRACE(l.kind);
        EXPECT_FALSE(l.tooLarge());
    }
    EXPECT_EQ(f.chunks[0].data.weight, 0.02);
    // 64-bit values at weight 1 lose everything below 0.5 in 16 bits: the weight is chosen.
    stf::File g = threeChunks(150.0, -20.0, 0.01);
    const std::vector<stf::ChunkLoss> losses = stf::convert(g, {std::nullopt, 16, std::nullopt});
    ASSERT_EQ(losses.size(), 3u);
    EXPECT_FALSE(losses[0].weightChosen);  // 150 Hz in integers: exact at weight 1
    EXPECT_TRUE(losses[2].weightChosen);
    EXPECT_DOUBLE_EQ(g.chunks[2].data.weight, 32767.0 / 0.01);
    for (const stf::ChunkLoss& l : losses) EXPECT_FALSE(l.tooLarge()) << l.kind;
}

TEST(StfConvert, LossesAboveToleranceAreReported) {
    struct Case {
        double f0, ap, spectrum;
        int bits;
        double weight;
        std::vector<bool> tooLarge;  // F0, aperiodicity, spectrogram
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {150.0, -20.0, 0.5, 16, 1000.0, {true, false, false}},  // F0 rounds to 0
        {150.0, -20.0, 0.5, 16, 2000.0, {true, true, false}},   // aperiodicity clipped
        {150.0, -20.0, 0.5, 33, 1.0, {false, false, false}},   // 32-bit floats hold them all
        {150.0, -20.0, inf, 16, 1.0, {false, false, true}},    // no integer holds infinity
        {150.0, -20.0, inf, 33, 1.0, {false, false, false}},   // a float does
        {150.0, -20.0, 1e300, 33, 1.0, {false, false, true}},  // beyond a float's range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, weight " << c.weight << ", spectrum " << c.spectrum);
        stf::File f = threeChunks(c.f0, c.ap, c.spectrum);
        const std::vector<stf::ChunkLoss> losses = stf::convert(f, {std::nullopt, c.bits, c.weight});
        ASSERT_EQ(losses.size(), 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(losses[i].tooLarge(), c.tooLarge[i]) << losses[i].kind;
    }
}

}  // namespace
