// The commands end to end: koe-analyze turns generated WAVE recordings into analysis
// files, koe renders a song with them at the notes' pitches, koe-resynth plays one back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "analyze/f0_estimator.h"
#include "analyze/synthetic_voice.h"
#include "wave_files.h"

using namespace analysis;
using analyze_test::ScratchDir;

namespace {

// Each test builds a small voicebank in its own scratch directory, runs the built command-line
// tools on it through a shell, and judges them by exit status, standard error and the files they
// leave. Data passes between the tools only as files: recordings and oto.ini give .stf files
// beside the recordings, and those feed either a rendered song or a resynthesis. Analysis
// therefore has to succeed before either kind of playback can be checked. The resulting audio is
// measured with the project's own F0 estimator and compared in cents with the pitch expected.
const std::string kTools = std::string(KOE_BINARY_DIR) + "/tools/analyze/";
// These two bytes are not valid UTF-8. They serve unconverted as file name, table entry, alias and
// lyric, so all four must stay identical byte for byte.
const std::string kA = "\x82\xa0";  // あ in code page 932

// Exit status of a shell command, its standard error in *err when given.
int run(const std::string& command, std::string* err = nullptr, const std::string& errFile = "/dev/null") {
    // The redirections are appended as text, so in a "cd ... && koe" command they apply to koe
    // alone. Paths are single-quoted and must not contain a single quote themselves.
    const int rc = std::system((command + " >/dev/null 2>'" + errFile + "' </dev/null").c_str());
    if (err != nullptr) {
        // With the default errFile this reads /dev/null and yields an empty string, so a caller
        // that wants the message must name a file too.
        std::ifstream in(errFile);
        std::ostringstream s;
        s << in.rdbuf();
        *err = s.str();
    }
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::vector<double> vowel(double f0, double ms, double fs, std::vector<Formant> formants) {
    VoiceDescription voiceDescription;
    voiceDescription.fs = fs;
    voiceDescription.formants = std::move(formants);
    // Equal start and end F0 with no vibrato keep the pitch constant, so one median describes the
    // whole recording.
    voiceDescription.segments = {{VoiceSegment::Kind::Voiced, ms, f0, f0, 0.0, 5.5}};
    return makeSyntheticVoice(voiceDescription).samples;
}

// Median F0 (Hz) of the voiced frames of x[from, to).
double medianF0(const std::vector<double>& x, size_t from, size_t to, double fs) {
    to = std::min(to, x.size());
    if (from >= to) return 0.0;
    std::vector<double> f0 = estimateF0(x.data() + from, static_cast<long>(to - from), fs);
    // Unvoiced frames are exactly 0.0 and would pull the median down.
    f0.erase(std::remove(f0.begin(), f0.end(), 0.0), f0.end());
    // Frames are 1 ms apart, so fewer than 50 means under 50 ms of voice. The 0.0 returned then
    // cannot pass for a pitch.
    if (f0.size() < 50) return 0.0;
    std::nth_element(f0.begin(), f0.begin() + f0.size() / 2, f0.end());
    return f0[f0.size() / 2];
}

// Three sung vowels in three formats, one under a code page 932 name.
class CommandsEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        bank = dir.path() + "/bank";
        std::filesystem::create_directories(bank);
        ASSERT_TRUE(analyze_test::writeWave(bank + "/a.wav", vowel(220.0, 800.0, 44100.0, {{750, 100}, {1200, 120}, {2600, 200}}), 1,
                                            44100));
        const std::vector<double> i = vowel(300.0, 800.0, 48000.0, {{300, 70}, {2300, 150}, {3000, 250}});
        // Both channels carry the same samples, so the expected pitch does not depend on how the
        // channels are combined.
        std::vector<double> stereo(i.size() * 2);
        for (size_t n = 0; n < i.size(); ++n) stereo[2 * n] = stereo[2 * n + 1] = i[n];
        ASSERT_TRUE(analyze_test::writeWave(bank + "/i.wav", stereo, 2, 48000, SF_FORMAT_PCM_24));
        ASSERT_TRUE(analyze_test::writeWave(bank + "/" + kA + ".wav",
                                            vowel(180.0, 800.0, 22050.0, {{700, 110}, {1100, 130}, {2500, 200}}), 1, 22050,
                                            SF_FORMAT_FLOAT));
        analyze_test::writeText(bank + "/oto.ini", "a.wav=a,50,0,100,0,0\r\ni.wav=i,50,0,100,0,0\r\n" + kA + ".wav=" +
                                                       kA + ",50,0,100,0,0\r\n");
    }

    // Googletest constructs the fixture anew for each test, so a test may overwrite oto.ini or add
    // files without affecting the others.
    ScratchDir dir{"commands"};
    std::string bank;
};

TEST_F(CommandsEndToEnd, AnalysedVoicebankRendersEveryNoteAtItsPitch) {
    std::string err;
    ASSERT_EQ(run("'" + kTools + "koe-analyze' '" + bank + "'", &err, dir.file("analyze.err")), 0) << err;
    for (const std::string& name : {std::string("a"), std::string("i"), kA}) EXPECT_TRUE(std::filesystem::exists(bank + "/" + name + ".stf")) << name;

    // Three 500 ms notes with rests between them, at 120 beats per minute.
    const struct {
        const char* lyric;
        int note;
    } notes[] = {{"a", 57}, {"i", 64}, {"\x82\xa0", 69}};
    std::string song = "[Tempo]\n120\n[oto.ini]\n" + bank + "/oto.ini\n[EventList]\n";
    // A beat is 480 ticks, 0.5 s at this tempo: the notes start at ticks 480, 1440 and 2400, which
    // is 0.5, 1.5 and 2.5 s.
    for (int n = 0; n < 3; ++n) song += std::to_string(480 + n * 960) + "=ID#" + std::to_string(n) + "\n";
    song += "3360=EOS\n";
    for (int n = 0; n < 3; ++n) {
        song += "[ID#" + std::to_string(n) + "]\nType=Anote\nLength=480\nNote#=" + std::to_string(notes[n].note) +
                "\nDynamics=64\nDEMaccent=50\nDEMdecGainRate=0\nLyric=" + notes[n].lyric + "\n";
    }
    analyze_test::writeText(dir.file("song.txt"), song);
    const std::string out = dir.file("song.wav");
    // The song is named relative to the scratch directory, hence the cd; the output path is given
    // in full.
    ASSERT_EQ(run("cd '" + dir.path() + "' && '" + KOE_BINARY_DIR + "/koe' song.txt '" + out + "'", &err,
                  dir.file("koe.err")),
              0)
        << err;
    int rate = 0;
    const std::vector<double> y = analyze_test::readWave(out, &rate);
    ASSERT_EQ(rate, 44100);
    // The last note ends at tick 2880, or 3.0 s, so a shorter file would have lost part of it.
    ASSERT_GT(y.size(), 3u * 44100u);
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(notes[n].note);
        const double startS = 0.5 + n * 1.0;  // note n sounds from startS for 0.5 s
        // Leaving out 0.1 s at each end keeps the note's attack and release out of the median.
        const double f = medianF0(y, static_cast<size_t>((startS + 0.1) * rate), static_cast<size_t>((startS + 0.4) * rate), rate);
        // Notes 57, 64 and 69 give 220, about 329.6 and 440 Hz. The recordings are at 220, 300 and
        // 180 Hz, so the last two pass only if the pitch was really moved.
        const double expected = 440.0 * std::pow(2.0, (notes[n].note - 69) / 12.0);
        // A median of 0.0 must stop the test here, before the logarithm.
        ASSERT_GT(f, 0.0);
        EXPECT_NEAR(1200.0 * std::log2(f / expected), 0.0, 20.0);
    }
}

TEST_F(CommandsEndToEnd, ResynthesisPlaysBackTheRecordedPitch) {
    ASSERT_EQ(run("'" + kTools + "koe-analyze' -q '" + bank + "'"), 0);
    const struct {
        std::string name;
        double f0;
    } cases[] = {{"a", 220.0}, {"i", 300.0}, {kA, 180.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f0);
        const std::string wav = dir.file("re.wav");
        std::string err;
        ASSERT_EQ(run("'" + kTools + "koe-resynth' '" + bank + "/" + c.name + ".stf' '" + wav + "'", &err,
                      dir.file("resynth.err")),
                  0)
            << err;
        int rate = 0;
        const std::vector<double> y = analyze_test::readWave(wav, &rate);
        // The recordings have three different rates, yet the output is expected at 44100 Hz for
        // each of them.
        EXPECT_EQ(rate, 44100);
        // 0.8 s is the full recording: the offset of 50 and blank of 100 in oto.ini do not shorten
        // what is played back.
        EXPECT_NEAR(static_cast<double>(y.size()) / rate, 0.8, 0.01);
        EXPECT_NEAR(1200.0 * std::log2(medianF0(y, 4410, y.size() - 4410, rate) / c.f0), 0.0, 10.0);
    }
}

TEST_F(CommandsEndToEnd, BadRecordingsFailTheRunButNotTheOthers) {
    analyze_test::writeText(bank + "/oto.ini", "a.wav=a,0\r\nnone.wav=n,0\r\nbad.wav=b,0\r\n");
    analyze_test::writeText(bank + "/bad.wav", "not a recording");
    std::string err;
    // Status 1 reports that some recordings failed, although a.wav is still analysed and its file
    // kept.
    EXPECT_EQ(run("'" + kTools + "koe-analyze' -q '" + bank + "'", &err, dir.file("bad.err")), 1);
    EXPECT_NE(err.find(bank + "/none.wav: no such recording"), std::string::npos) << err;
    EXPECT_NE(err.find(bank + "/bad.wav: cannot read"), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::exists(bank + "/a.stf"));
    EXPECT_FALSE(std::filesystem::exists(bank + "/bad.stf"));

    // Usage errors and unreadable inputs of the two commands.
    EXPECT_EQ(run("'" + kTools + "koe-analyze' --help"), 0);
    EXPECT_NE(run("'" + kTools + "koe-analyze'"), 0);
    EXPECT_NE(run("'" + kTools + "koe-analyze' -e float16 '" + bank + "'"), 0);
    // The input exists but is no analysis file; the command must name it in the message and create
    // no output.
    EXPECT_EQ(run("'" + kTools + "koe-resynth' '" + bank + "/bad.wav' '" + dir.file("x.wav") + "'", &err,
                  dir.file("re.err")),
              1);
    EXPECT_NE(err.find(bank + "/bad.wav"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.wav")));
}

}  // namespace
