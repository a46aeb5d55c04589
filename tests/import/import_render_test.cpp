// Scores imported and rendered with the example voicebank: a tempo change, a tie, a
// melisma and rests sound when and at the pitch the score says; a breath, a grace note
// and a crescendo are heard.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

#include "analyze/f0_estimator.h"
#include "voicebank/voicebank_table.h"

namespace {

const std::string kExamples = std::string(KOE_BINARY_DIR) + "/examples";

// How a note's onset shows in the sound: out of silence, or by the pitch glide from the
// note before.
enum class Onset { AfterRest, Glide };

struct Expected {
    double start, end;  // seconds, from the score
    int pitch;
    std::string lyric;
    Onset onset;
};

TEST(ImportRender, NotesSoundWhenAndWhereTheScoreSays) {
    char dirTemplate[] = "/tmp/koe-import-render-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dirTemplate));
    const std::string dir = dirTemplate, song = dir + "/phrase.txt", wav = dir + "/phrase.wav";
    const std::string import = "cd '" + kExamples + "' && '" + KOE_BINARY_DIR + "/tools/import/koe-import' '" +
                               KOE_SOURCE_DIR + "/tests/import/fixtures/phrase.musicxml' -o '" + song +
                               "' --voicebank voicebank/oto.ini";
    ASSERT_EQ(0, std::system(import.c_str())) << import;
    const std::string render = "cd '" + kExamples + "' && KOE_SEED=3 '" + KOE_BINARY_DIR + "/koe' '" + song + "' '" +
                               wav + "' >/dev/null 2>&1 </dev/null";
    ASSERT_EQ(0, std::system(render.c_str())) << render;

    // Bar 1 rests at 120; bar 2 at 120; bars 3 and 4 at 60 beats per minute.
    const std::vector<Expected> notes = {
        {2.0, 2.5, 60, "ma", Onset::AfterRest}, {2.5, 3.0, 62, "sa", Onset::Glide},
        {3.0, 3.5, 64, "a", Onset::Glide},       // melisma
        {4.0, 7.0, 67, "na", Onset::AfterRest},  // tied
        {8.0, 9.0, 69, "no", Onset::AfterRest}, {9.0, 10.0, 67, "mi", Onset::Glide},
        {10.0, 12.0, 72, "re", Onset::Glide}};

    std::ifstream in(song);
    std::stringstream text;
    text << in.rdbuf();
    for (size_t i = 0; i < notes.size(); ++i) {
        const size_t block = text.str().find("[ID#" + std::to_string(i) + "]\nType=Anote\n");
        ASSERT_NE(std::string::npos, block) << i;
        const size_t lyric = text.str().find("Lyric=", block) + 6;
        EXPECT_EQ(notes[i].lyric, text.str().substr(lyric, text.str().find('\n', lyric) - lyric)) << i;
    }
    EXPECT_EQ(std::string::npos, text.str().find("[ID#" + std::to_string(notes.size()) + "]"));

    SF_INFO info{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(nullptr, f);
    std::vector<double> x(static_cast<size_t>(info.frames));
    sf_read_double(f, x.data(), info.frames);
    sf_close(f);
    const double fs = info.samplerate;
    const std::vector<double> f0 = analysis::estimateF0(x.data(), static_cast<long>(x.size()), fs);

    VoicebankTable table;
    ASSERT_TRUE(table.load(kExamples + "/voicebank/oto.ini"));
    for (size_t k = 0; k < notes.size(); ++k) {
        const Expected& n = notes[k];
        const OtoEntry* e = table.find(n.lyric);
        ASSERT_NE(nullptr, e) << n.lyric;
        // Between two sung notes the pitch glides over the last 50 ms of the earlier one, which
        // ends where the later one's overlap does: one pre-utterance (dynamics 64) before the
        // note's time, plus its overlap. The glide passes the middle of the two pitches 25 ms
        // before that.
        if (n.onset == Onset::Glide) {
            const double glideEnd = n.start - (e->preUtterance - e->overlap) / 1000.0;
            const double middle = (n.pitch + notes[k - 1].pitch) / 2.0;
            const bool rising = n.pitch > notes[k - 1].pitch;
            auto above = [&](size_t ms) { return 69 + 12 * std::log2(f0[ms] / 440.0) > middle; };
            size_t ms = static_cast<size_t>((glideEnd - 0.1) * 1000);
            while (ms < static_cast<size_t>((glideEnd + 0.05) * 1000) && (f0[ms] == 0.0 || above(ms) != rising)) ++ms;
            EXPECT_NEAR(glideEnd - 0.025, ms / 1000.0, 0.010)
                << n.lyric << " is half-way into its pitch at " << ms / 1000.0 << " s";
        }
        // After a rest the sound starts out of silence one pre-utterance before the note's time.
        if (n.onset == Onset::AfterRest) {
            const double expected = n.start - e->preUtterance / 1000.0;
            size_t s = static_cast<size_t>((expected - 0.2) * fs);
            while (s < x.size() && std::fabs(x[s]) < 3.5 / 32768) ++s;
            EXPECT_NEAR(expected, s / fs, 0.010) << n.lyric << " starts at " << s / fs << " s";
        }
        // The pitch over the middle of the note, clear of consonant and glides.
        std::vector<double> mid(f0.begin() + static_cast<long>((n.start + 0.1) * 1000),
                                f0.begin() + static_cast<long>((n.end - 0.1) * 1000));
        std::erase(mid, 0.0);
        ASSERT_FALSE(mid.empty()) << n.lyric;
        std::nth_element(mid.begin(), mid.begin() + mid.size() / 2, mid.end());
        const double cents = 1200 * std::log2(mid[mid.size() / 2] / (440.0 * std::pow(2.0, (n.pitch - 69) / 12.0)));
        EXPECT_NEAR(0.0, cents, 10.0) << n.lyric;
    }
    // The tie is one note: no new attack where the second written note begins (6 s).
    auto rms = [&](double at) {
        double e = 0;
        const size_t a = static_cast<size_t>((at - 0.02) * fs), b = static_cast<size_t>((at + 0.02) * fs);
        for (size_t i = a; i < b; ++i) e += x[i] * x[i];
        return std::sqrt(e / static_cast<double>(b - a));
    };
    EXPECT_GT(rms(6.0), 0.5 * rms(5.0));
    std::remove(song.c_str());
    std::remove(wav.c_str());
    rmdir(dirTemplate);
}

// Imports `xml` (a MusicXML text) with the example voicebank and renders it; the samples
// and their rate.
std::vector<double> importAndRender(const std::string& xml, const std::string& dir, double* rate) {
    const std::string score = dir + "/score.musicxml", song = dir + "/song.txt", wav = dir + "/song.wav";
    std::ofstream(score, std::ios::binary) << xml;
    const std::string command = "cd '" + kExamples + "' && '" + KOE_BINARY_DIR + "/tools/import/koe-import' '" + score +
                                "' -o '" + song + "' --voicebank voicebank/oto.ini && KOE_SEED=3 '" + KOE_BINARY_DIR +
                                "/koe' '" + song + "' '" + wav + "' >/dev/null 2>&1 </dev/null";
    EXPECT_EQ(0, std::system(command.c_str())) << command;
    SF_INFO info{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
    EXPECT_NE(nullptr, f);
    std::vector<double> x(f ? static_cast<size_t>(info.frames) : 0);
    if (f) {
        sf_read_double(f, x.data(), info.frames);
        sf_close(f);
    }
    *rate = info.samplerate;
    for (const std::string& p : {score, song, wav}) std::remove(p.c_str());
    return x;
}

double rmsOver(const std::vector<double>& x, double fs, double from, double to) {
    double e = 0;
    const size_t a = static_cast<size_t>(from * fs), b = static_cast<size_t>(to * fs);
    for (size_t i = a; i < b; ++i) e += x[i] * x[i];
    return std::sqrt(e / static_cast<double>(b - a));
}

// tests/import/fixtures/phrasing.musicxml at 60 beats per minute: "a" from 1 s with a
// breath mark, "na" from 2 s, an appoggiatura E4 at 3 s before C4, a whole note from 4 s
// under a crescendo from p (49) to f (96), then f.
TEST(ImportRender, BreathGraceNoteAndCrescendoAreHeard) {
    char dirTemplate[] = "/tmp/koe-import-render-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dirTemplate));
    std::ifstream in(std::string(KOE_SOURCE_DIR) + "/tests/import/fixtures/phrasing.musicxml");
    std::stringstream text;
    text << in.rdbuf();
    double fs = 0;
    const std::vector<double> x = importAndRender(text.str(), dirTemplate, &fs);
    // The same score without its hairpin: the curve stays at 64.
    const std::vector<double> flat =
        importAndRender(std::regex_replace(text.str(), std::regex("<direction><direction-type><wedge[^\n]*"), ""), dirTemplate, &fs);
    rmdir(dirTemplate);
    ASSERT_GT(x.size(), static_cast<size_t>(9 * fs));
    ASSERT_EQ(x.size(), flat.size());

    // The breath: "a" ends 150 ms early (a sixteenth is 250 ms), and "na" starts one
    // pre-utterance (55 ms) before 2 s: silence between.
    EXPECT_GT(rmsOver(x, fs, 1.4, 1.6), 0.01);
    double loudest = 0;
    for (size_t i = static_cast<size_t>(1.87 * fs); i < static_cast<size_t>(1.93 * fs); ++i) loudest = std::max(loudest, std::fabs(x[i]));
    EXPECT_LT(loudest, 3.5 / 32768) << "no breath before \"na\"";

    // The appoggiatura sounds for the first half of its note, E4, then C4.
    const std::vector<double> f0 = analysis::estimateF0(x.data(), static_cast<long>(x.size()), fs);
    auto medianPitch = [&](double from, double to) {
        std::vector<double> v(f0.begin() + static_cast<long>(from * 1000), f0.begin() + static_cast<long>(to * 1000));
        std::erase(v, 0.0);
        if (v.empty()) return 0.0;
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return 69 + 12 * std::log2(v[v.size() / 2] / 440.0);
    };
    EXPECT_NEAR(64.0, medianPitch(3.1, 3.4), 0.3);
    EXPECT_NEAR(60.0, medianPitch(3.6, 3.9), 0.3);

    // The crescendo: against the song without it, the level grows by the curve's ratio,
    // (49 + 47 * 7/8) / (49 + 47 / 8) = 1.64, from 4.5 s to 7.5 s.
    const double growth = (rmsOver(x, fs, 7.4, 7.6) / rmsOver(x, fs, 4.4, 4.6)) /
                          (rmsOver(flat, fs, 7.4, 7.6) / rmsOver(flat, fs, 4.4, 4.6));
    EXPECT_NEAR(1.64, growth, 0.08);
}

}  // namespace
