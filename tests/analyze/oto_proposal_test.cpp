// A first table for recordings without one: onset, consonant-to-vowel change and end
// found from level and voicing, and a table that never replaces one already there.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "analyze/oto_proposal.h"
#include "analyze/synthetic_voice.h"
#include "wave_files.h"

using namespace analysis;
using analyze_test::ScratchDir;
using Kind = VoiceSegment::Kind;

namespace {

// Renders the segments through makeSyntheticVoice and keeps only the samples. The sample rate is
// not set here, so it stays at the VoiceDescription default, and the tests read the result as
// 44100 Hz. Callers change gain and formants together to get a different kind of sound, as the
// nasal murmur does: 0.004 against 0.02 is 20 * log10(0.2), about -14 dB.
std::vector<double> voice(std::vector<VoiceSegment> segments, double gain = 0.02,
                          std::vector<Formant> formants = {{700, 110}, {1200, 130}, {2600, 200}, {3400, 250}}) {
    VoiceDescription voiceDescription;
    voiceDescription.gain = gain;
    voiceDescription.formants = std::move(formants);
    voiceDescription.segments = std::move(segments);
    return makeSyntheticVoice(voiceDescription).samples;
}

// Takes the first part by value, so appending changes only the local copy. Nothing is faded or
// overlapped at the seam, so lengths simply add: a 180 ms murmur puts the vowel's start at 180 ms.
std::vector<double> join(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One recording with the answers known from its construction. Times are in milliseconds from the
// first sample, and each is the sum of the segments before it: the fricative has 120 of pause, 100
// of noise and 400 of vowel, giving 120, 220 and 620.
struct Truth {
    const char* label;
    std::vector<double> samples;
    double onsetMs, vowelMs, endMs;
};

// The order matters: the table test below picks the plain vowel as [0] and the fricative as [1].
std::vector<Truth> syllables() {
    const VoiceSegment vowel{Kind::Voiced, 400, 220, 220, 0, 5.5};
    const auto pause = [](double ms) { return VoiceSegment{Kind::Silence, ms, 0, 0, 0, 5.5}; };
    const auto noise = [](double ms) { return VoiceSegment{Kind::Noise, ms, 0, 0, 0, 5.5}; };
    // A nasal murmur: voiced, 14 dB quieter, its energy low in frequency.
    const std::vector<double> murmur =
        voice({pause(100), {Kind::Voiced, 80, 220, 220, 0, 5.5}}, 0.004, {{250, 60}, {2500, 300}});
    return {
        {"vowel", voice({pause(150), vowel, pause(100)}), 150, 150, 550},
        {"fricative", voice({pause(120), noise(100), vowel, pause(80)}), 120, 220, 620},
        {"burst", voice({pause(150), noise(20), vowel, pause(60)}), 150, 170, 570},
        {"nasal", join(murmur, voice({vowel, pause(100)})), 100, 180, 580},
    };
}

TEST(OtoProposal, FindsOnsetVowelAndEndWithin10Ms) {
    for (const Truth& t : syllables()) {
        SCOPED_TRACE(t.label);
        SyllableTimeline found;
        std::string why;
        ASSERT_TRUE(findSyllableTimeline(t.samples.data(), static_cast<long>(t.samples.size()), 44100.0, &found, &why)) << why;
        EXPECT_NEAR(found.onsetMs, t.onsetMs, 10.0);
        EXPECT_NEAR(found.vowelMs, t.vowelMs, 10.0);
        EXPECT_NEAR(found.endMs, t.endMs, 10.0);

        const OtoTimes o = proposeOtoTimes(found);
        EXPECT_NEAR(o.offset, t.onsetMs, 10.0);
        EXPECT_NEAR(o.preUtterance, t.vowelMs - t.onsetMs, 10.0);
        EXPECT_EQ(o.consonant, o.preUtterance);
        // koe ends the stretched vowel at offset + A - blank: the blank counts the offset in.
        EXPECT_NEAR(o.blank, found.durationMs - t.endMs + o.offset, 10.0);
        // Each starts at its level (a murmur's is its own, 14 dB under the vowel), so the
        // previous note is cross-faded into it quickly.
        EXPECT_EQ(o.overlap, kCrossFadeMs);
    }
}

TEST(OtoProposal, StartsWhereTheSoundHasRampedUp) {
    // A legato join cross-fades into a sample's first frames: a slow attack or a breath
    // there would be a hole between two notes, so the offset passes over them, while the
    // vowel's end stays where it was.
    const VoiceSegment vowel{Kind::Voiced, 400, 220, 220, 0, 5.5};
    const VoiceSegment pause{Kind::Silence, 100, 0, 0, 0, 5.5};
    std::vector<double> attack = voice({pause, vowel, pause});
    const long start = std::lround(0.1 * 44100.0), ramp = std::lround(0.04 * 44100.0);
    for (long n = 0; n < ramp; ++n) attack[start + n] *= std::pow(10.0, -2.0 * (1.0 - static_cast<double>(n) / ramp));
    const std::vector<double> breath =
        join(voice({pause, {Kind::Noise, 60, 0, 0, 0, 5.5}}, 0.0006), voice({vowel, pause}));
    const struct {
        const char* label;
        const std::vector<double>& samples;
        double levelMs, endMs;
    } cases[] = {{"40 ms attack from -40 dB", attack, 135, 500}, {"breath 30 dB under the vowel", breath, 160, 560}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SyllableTimeline found;
        std::string why;
        ASSERT_TRUE(findSyllableTimeline(c.samples.data(), static_cast<long>(c.samples.size()), 44100.0, &found, &why)) << why;
        const OtoTimes o = proposeOtoTimes(found);
        EXPECT_NEAR(o.offset, c.levelMs, 8.0);
        EXPECT_LE(o.preUtterance, 10);
        EXPECT_NEAR(found.durationMs - o.blank + o.offset, c.endMs, 10.0);
    }
}

TEST(OtoProposal, HoldsOnlyTheFullPartOfAFadingVowel) {
    // A spoken vowel that falls by 20 dB halfway: a note longer than the recording holds
    // the loud half stretched (koe's vowel then ends 250 ms into the recording), not the
    // faded one, which would sound as a dip before the next note.
    const VoiceSegment loud{Kind::Voiced, 200, 220, 220, 0, 5.5}, soft{Kind::Voiced, 200, 220, 220, 0, 5.5};
    const std::vector<double> x = join(voice({{Kind::Silence, 50, 0, 0, 0, 5.5}, loud}, 0.02),
                                       voice({soft, {Kind::Silence, 100, 0, 0, 0, 5.5}}, 0.002));
    SyllableTimeline found;
    std::string why;
    ASSERT_TRUE(findSyllableTimeline(x.data(), static_cast<long>(x.size()), 44100.0, &found, &why)) << why;
    EXPECT_NEAR(found.sustainEndMs, 250.0, 10.0);
    const OtoTimes o = proposeOtoTimes(found);
    EXPECT_NEAR(found.durationMs - o.blank + o.offset, 250.0, 10.0);
}

TEST(OtoProposal, WritesOneLinePerRecordingAndNeverReplacesATable) {
    ScratchDir dir("proposal");
    const std::vector<Truth> t = syllables();
    ASSERT_TRUE(analyze_test::writeWave(dir.file("sa.wav"), t[1].samples, 1, 44100));
    // The same samples under a 48000 Hz header simply play faster. That is harmless here, since
    // this test looks at names and not at times.
    ASSERT_TRUE(analyze_test::writeWave(dir.file("\x82\xa0.wav"), t[0].samples, 1, 48000));
    ASSERT_TRUE(analyze_test::writeWave(dir.file("two.dots.wav"), t[0].samples, 1, 44100));
    analyze_test::writeText(dir.file("notes.txt"), "not a recording");

    std::ostringstream err;
    ProposalReport r = writeProposedTable(dir.path(), false, err);
    EXPECT_EQ(r.lines, 2);
    EXPECT_EQ(r.failed, 1);  // two.dots.wav, which a table could not name
    EXPECT_NE(err.str().find("two.dots.wav"), std::string::npos) << err.str();
    EXPECT_EQ(r.tablePath, dir.file("oto.ini"));
    const std::string table = analyze_test::readText(dir.file("oto.ini"));
    // Byte order of the names: "sa" before the code page 932 name; CRLF line ends.
    ASSERT_EQ(table.find("sa.wav=sa,"), 0u) << table;
    EXPECT_NE(table.find("\r\n\x82\xa0.wav=\x82\xa0,"), std::string::npos) << table;
    EXPECT_EQ(table.back(), '\n');

    // An existing table is kept; the proposal goes to the next free name.
    analyze_test::writeText(dir.file("oto.ini"), "mine");
    // The recordings have not changed, so each further run must propose the same bytes as the
    // first; only the file name moves on.
    r = writeProposedTable(dir.path(), false, err);
    EXPECT_EQ(r.tablePath, dir.file("oto-proposed.ini"));
    r = writeProposedTable(dir.path(), false, err);
    EXPECT_EQ(r.tablePath, dir.file("oto-proposed-2.ini"));
    EXPECT_EQ(analyze_test::readText(dir.file("oto.ini")), "mine");
    EXPECT_EQ(analyze_test::readText(dir.file("oto-proposed-2.ini")), table);
    // --force replaces it.
    r = writeProposedTable(dir.path(), true, err);
    EXPECT_EQ(r.tablePath, dir.file("oto.ini"));
    EXPECT_EQ(analyze_test::readText(dir.file("oto.ini")), table);
}

TEST(OtoProposal, AFolderWithoutRecordingsGetsNoTable) {
    ScratchDir dir("proposal_empty");
    std::ostringstream err;
    // An empty tablePath is how the caller learns that nothing was written.
    const ProposalReport r = writeProposedTable(dir.path(), false, err);
    EXPECT_EQ(r.lines, 0);
    EXPECT_GT(r.failed, 0);
    EXPECT_TRUE(r.tablePath.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.file("oto.ini")));
}

}  // namespace
