// Reading recordings: sample formats, channel mixing, resampling and bad files.

#include <gtest/gtest.h>

#include <cmath>

#include "analyze/recording.h"
#include "wave_files.h"

using namespace analysis;
using analyze_test::ScratchDir;

namespace {

// Covers the half-open range [from, to). The range must not be empty, since its length is the
// divisor, and x must hold at least to samples.
double rms(const std::vector<double>& x, size_t from, size_t to) {
    double s = 0.0;
    for (size_t i = from; i < to; ++i) s += x[i] * x[i];
    return std::sqrt(s / (to - from));
}

// Counts sign changes between neighbours, with zero taken as positive. The loop starts at from + 1
// because it looks back one sample. A sine gives two crossings per period, so this measures its
// frequency.
long zeroCrossings(const std::vector<double>& x, size_t from, size_t to) {
    long n = 0;
    for (size_t i = from + 1; i < to; ++i) n += (x[i - 1] < 0.0) != (x[i] < 0.0);
    return n;
}

TEST(Recording, ReadsEveryFormatMixesToMonoAndResamplesTo44100) {
    struct Case {
        int format, rate, channels;
    };
    const Case cases[] = {{SF_FORMAT_PCM_16, 44100, 1}, {SF_FORMAT_PCM_24, 48000, 2}, {SF_FORMAT_PCM_32, 22050, 1},
                          {SF_FORMAT_FLOAT, 96000, 2},  {SF_FORMAT_PCM_16, 8000, 1}};
    ScratchDir dir("recording");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << ", " << c.rate << " Hz, " << c.channels << " ch");
        // One second of 440 Hz at amplitude 0.5 on the first channel, silence on the second.
        const std::vector<double> s = analyze_test::sine(440.0, 0.5, 1.0, c.rate);
        // Starts as all zeros, so the loop below fills only channel 0 and a second channel stays
        // silent.
        std::vector<double> interleaved(s.size() * c.channels, 0.0);
        for (size_t i = 0; i < s.size(); ++i) interleaved[i * c.channels] = s[i];
        const std::string path = dir.file("in.wav");
        ASSERT_TRUE(analyze_test::writeWave(path, interleaved, c.channels, c.rate, c.format));

        Recording r;
        std::string error;
        ASSERT_TRUE(readRecording(path, 44100.0, &r, &error)) << error;
        EXPECT_EQ(r.fs, 44100.0);
        EXPECT_EQ(r.sourceRate, c.rate);
        EXPECT_EQ(r.channels, c.channels);
        EXPECT_NEAR(static_cast<double>(r.samples.size()), 44100.0, 2.0);
        // A sine's RMS is its amplitude over the square root of 2. Mixing is an average, so a
        // silent second channel halves the level: about 0.354 for mono and 0.177 for stereo. A
        // plain sum would miss by 6 dB.
        const double expected = 0.5 / c.channels / std::sqrt(2.0);
        // The range leaves out both ends of the second, so edge effects of the resampling do not
        // count.
        EXPECT_NEAR(20.0 * std::log10(rms(r.samples, 2000, 42000) / expected), 0.0, 0.1);
        // 440 Hz crosses zero 880 times a second, so 40000 samples at 44100 Hz should hold about
        // 798. A wrong rate conversion would shift this count even if the length were right.
        EXPECT_NEAR(zeroCrossings(r.samples, 2000, 42000), 880.0 * 40000 / 44100, 3.0);
    }
}

TEST(Recording, RefusesMissingBrokenEmptyAndSilentFiles) {
    ScratchDir dir("recording_bad");
    analyze_test::writeText(dir.file("text.wav"), "this is not a recording\n");
    ASSERT_TRUE(analyze_test::writeWave(dir.file("empty.wav"), {}, 1, 44100));
    ASSERT_TRUE(analyze_test::writeWave(dir.file("silent.wav"), std::vector<double>(4410, 0.0), 1, 44100));
    // The 4410 values are interleaved, so two channels make 2205 frames.
    ASSERT_TRUE(analyze_test::writeWave(dir.file("silent24.wav"), std::vector<double>(4410, 0.0), 2, 48000,
                                        SF_FORMAT_PCM_24));
    std::vector<double> nan = analyze_test::sine(440.0, 0.5, 0.1, 44100);
    nan[100] = std::nan("");
    // Written as float because integer PCM has no way to store a NaN. The sine has 4410 samples,
    // so index 100 lies well inside it.
    ASSERT_TRUE(analyze_test::writeWave(dir.file("nan.wav"), nan, 1, 44100, SF_FORMAT_FLOAT));
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {{"missing.wav", "cannot read"}, {"text.wav", "cannot read"}, {"empty.wav", "empty"},
                 {"silent.wav", "silent"},       {"silent24.wav", "silent"},  {"nan.wav", "not finite"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recording r;
        std::string error;
        // Failure needs both a false return and a reason that tells the cases apart; an empty file
        // must not be reported as silent, for example.
        EXPECT_FALSE(readRecording(dir.file(c.name), 44100.0, &r, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

}  // namespace
