#include "driver/pitch_curves.h"

#include <gtest/gtest.h>

#include <cmath>

#include "driver/render_job.h"
#include "sequence/event_manager.h"
#include "sequence/note.h"

namespace {

// A note of `frames` frames from frame 0, no vibrato, at tempo 120.
Note plainNote(int32_t start, int32_t end) {
    Note n(0, 1);
    n.startFrame = start;
    n.endFrame = end;
    n.accent = 50;
    n.decGainRate = 50;
    n.dynamics = 64;
    return n;
}

struct CurvesTest : ::testing::Test {
    RenderJob job;
    void SetUp() override { job.tempo = 120.0; }
};

TEST_F(CurvesTest, LoudnessOfAThousandFrameNote) {
    Note n = plainNote(0, 1000);
    const struct {
        int32_t frame;
        double loudness;
    } cases[] = {{0, 1.026178},   {75, 1.023560},  {150, 1.020942}, {151, 0.999412}, {575, 0.75},
                 {899, 0.559412}, {900, 0.558824}, {950, 0.264706}, {999, 0.005006}};
    for (const auto& c : cases) {
        EXPECT_NEAR(c.loudness, noteLoudness(n, job, c.frame, 1.0), 5e-7) << "frame " << c.frame;
    }
    // An overlapping note keeps its decay to the end: no release ramp.
    n.overlapsNext = true;
    EXPECT_NEAR(0.5 + 0.5 * 1.0 / 850, noteLoudness(n, job, 999, 1.0), 1e-9);
}

TEST_F(CurvesTest, ShortNoteUsesItsWholeLengthAsAttack) {
    Note n = plainNote(0, 100);
    EXPECT_NEAR(1 + 1.25 * std::sin(3.14159216 / 100), noteLoudness(n, job, 0, 1.0), 1e-12);
    // Its last frame: nearly the end of the attack, times the release ramp's last step.
    EXPECT_NEAR((1 + std::sin(3.14159216 / 100) * (0.99 + 0.01 * 1.25)) * 0.01,
                noteLoudness(n, job, 99, 1.0), 1e-12);
}

TEST_F(CurvesTest, NoteFrequenciesAndPitchBend) {
    Note n = plainNote(0, 1000);
    n.noteNumber = 57;
    EXPECT_DOUBLE_EQ(440.0, f0OfNote(&n, job, 10, 1.0));
    n.noteNumber = 60;
    EXPECT_NEAR(440 * std::pow(2.0, 3.0 / 12), f0OfNote(&n, job, 10, 1.0), 1e-9);
    n.noteNumber = 200;  // beyond the table: the highest entry
    EXPECT_DOUBLE_EQ(job.noteFrequency[127], noteF0(&n, job, 10, 1.0));

    n.noteNumber = 57;
    job.section("[PitchBendBPList]")->setPoint(0, 8191);
    EXPECT_NEAR(440 * std::pow(2.0, 2.0 * 8191 / 8192 / 12), f0OfNote(&n, job, 10, 1.0), 1e-9);
    // A stored -1 reads as the default.
    job.section("[PitchBendBPList]")->setPoint(0, -1);
    EXPECT_DOUBLE_EQ(440.0, f0OfNote(&n, job, 10, 1.0));
}

TEST_F(CurvesTest, GlideIntoTheNextNoteIsGeometric) {
    Note n = plainNote(0, 1000);
    Note m = plainNote(950, 2000);
    n.noteNumber = 57;
    m.noteNumber = 60;
    n.overlapsNext = true;
    n.next = &m;
    EXPECT_DOUBLE_EQ(440.0, f0OfNote(&n, job, 950, 1.0));  // 50 frames before the end
    EXPECT_NEAR(479.82, f0OfNote(&n, job, 975, 1.0), 0.005);
}

TEST_F(CurvesTest, ControllerDefaultsAndDynamicsGain) {
    EXPECT_EQ(64, controllerValue(4, job, 0, 1.0));
    EXPECT_EQ(2, controllerValue(1, job, 0, 1.0));
    EXPECT_EQ(-1, controllerValue(5, job, 0, 1.0));
    Note n = plainNote(0, 1000);
    job.section("[DynamicsBPList]")->setPoint(0, 0);
    EXPECT_EQ(0.0, gainOfNote(&n, job, 500, 1.0));
    job.section("[DynamicsBPList]")->setPoint(0, 127);
    EXPECT_NEAR(127.0 / 64 * 0.75, gainOfNote(&n, job, 575, 1.0), 1e-12);
    EXPECT_EQ(1.0, gainOfNote(nullptr, job, 575, 1.0));
}

TEST_F(CurvesTest, VibratoFollowsDepthAndRate) {
    Note n = plainNote(0, 2000);
    n.vibratoDepth.setPoint(0, 64);   // half a semitone
    n.vibratoRate.setPoint(0, 64);    // 3.125 Hz at 1 ms frames
    // The phase is 0 at the note-on (clock 0, no delay) and a quarter period later, 80 ms,
    // the offset is the full depth.
    EXPECT_NEAR(0.0, vibratoAt(n, job, 0, 1.0), 1e-12);
    EXPECT_NEAR(0.5, vibratoAt(n, job, 80, 1.0), 1e-6);
    // Before the first point (negative ticks) both curves read -1.
    Note late = plainNote(0, 2000);
    late.clock = 480;  // note-on at 500 ms
    late.vibratoDepth.setPoint(0, 64);
    const double d = -450.0, phase = d * 3.14159216 * -1 * 0.0078125 / 80;
    EXPECT_NEAR(std::sin(phase) * -1 * 0.0078125, vibratoAt(late, job, 50, 1.0), 1e-12);
}

TEST(FrameTick, SaturatesInsteadOfOverflowing) {
    EXPECT_EQ(960, frameTick(1000, 1.0, 120.0));
    EXPECT_EQ(INT32_MAX, frameTick(INT32_MAX, 1.0, 1e9));
    EXPECT_EQ(0, frameTick(5, 1.0, std::nan("")));
}

}  // namespace
