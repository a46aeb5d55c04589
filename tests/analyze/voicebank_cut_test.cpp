// koe-cut-voicebank's library: label parsing, the kana of phoneme pairs, the choice of
// instances and the table's layout, on small synthetic songs (not the corpus).

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analyze/f0_estimator.h"
#include "analyze/voicebank_cut.h"
#include "tests/analyze/wave_files.h"
#include "tests/driver/frame_mapping_check.h"

namespace {

using analysis::Phone;
using analyze_test::ScratchDir;

bool parse(const std::string& text, std::vector<Phone>* phones, std::string* error) {
    std::istringstream in(text);
    return analysis::parseLabels(in, phones, error);
}

TEST(VoicebankCut, ParsesLabelsInHundredNanosecondUnits) {
    std::vector<Phone> phones;
    std::string error;
    ASSERT_TRUE(parse("0 2000000 pau\r\n2000000 2800000 ky\r\n\r\n2800000 6800000 o\n", &phones, &error)) << error;
    ASSERT_EQ(phones.size(), 3u);
    EXPECT_EQ(phones[1].name, "ky");
    EXPECT_DOUBLE_EQ(phones[1].startMs, 200.0);
    EXPECT_DOUBLE_EQ(phones[2].endMs, 680.0);
}

TEST(VoicebankCut, RejectsMalformedLabelsNamingTheLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"0 100 a\n100 x b\n", "line 2: not \"START END PHONEME\""},
        {"0 100\n", "line 1: not \"START END PHONEME\""},
        {"0 100 a b\n", "line 1: not \"START END PHONEME\""},
        {"-5 100 a\n", "line 1: not \"START END PHONEME\""},
        {"0 99999999999999999999 a\n", "line 1: not \"START END PHONEME\""},
        {"500 100 a\n", "line 1: ends before it starts"},
        {"0 1000000 a\n\n500000 2000000 i\n", "line 3: starts before the phoneme before it ends"},
    };
    for (const auto& c : cases) {
        std::vector<Phone> phones;
        std::string error;
        EXPECT_FALSE(parse(c.text, &phones, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    // Neighbours may overlap by the labels' rounding (up to 1 ms).
    std::vector<Phone> phones;
    std::string error;
    EXPECT_TRUE(parse("0 1000000 a\n995000 2000000 i\n", &phones, &error)) << error;
}

TEST(VoicebankCut, SpellsPhonemePairsAsOneKana) {
    const struct {
        const char *consonant, *vowel, *kana;
    } cases[] = {
        {"", "a", "あ"},    {"", "N", "ん"},    {"k", "a", "か"},   {"sh", "i", "し"},  {"ch", "i", "ち"},
        {"ts", "u", "つ"},  {"f", "u", "ふ"},   {"j", "a", "じゃ"}, {"ky", "o", "きょ"}, {"ny", "u", "にゅ"},
        {"py", "a", "ぴゃ"}, {"t", "i", "てぃ"}, {"d", "i", "でぃ"}, {"w", "o", "を"},   {"w", "e", "うぇ"},
        {"f", "a", "ふぁ"}, {"h", "u", "ふ"},  {"g", "e", "げ"},   {"z", "u", "ず"},   {"y", "a", "や"},   {"r", "o", "ろ"},
        // Pairs that spell no kana, or not one mora.
        {"k", "N", ""},     {"q", "a", ""},     {"k", "x", ""},     {"cl", "a", ""},    {"kk", "a", ""},
        {"K", "a", ""},     {"", "pau", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(analysis::kanaOf(c.consonant, c.vowel), c.kana) << c.consonant << "+" << c.vowel;
}

// For every dynamics koe reads (0-255) and notes from one frame to four seconds, a cut's
// line maps every frame inside the analysis of its recording, past the lead.
TEST(VoicebankCut, LayoutKeepsEveryNoteInsideTheAnalysis) {
    for (double consonantMs : {0.0, 4.0, 33.0, 120.0, 310.0}) {
        for (double vowelMs : {12.0, 100.0, 450.0, 2000.0}) {
            analysis::Candidate c;
            c.consonantMs = 1000.0;
            c.vowelMs = c.consonantMs + consonantMs;
            c.endMs = c.vowelMs + vowelMs;
            if (consonantMs == 0.0) c.vowelMs = c.consonantMs;  // a bare vowel
            const analysis::Cut cut = analysis::cutFor(c);
            const long samples = std::lround((cut.toMs - cut.fromMs) * 44.1);
            const int32_t A = static_cast<int32_t>(analysis::analysisFrameCount(samples, 44100.0, 1.0));
            EXPECT_EQ(cut.offset, 20);
            EXPECT_EQ(cut.preutterance, cut.consonant);
            EXPECT_LE(cut.overlap, 30);
            for (int dynamics = 0; dynamics <= 255; dynamics += 17) {
                for (int32_t length : {1, 40, 500, 4000}) {
                    const mapping_check::Outside out = mapping_check::firstFrameOutside(
                        cut.offset, cut.consonant, cut.blank, A, length, dynamics, cut.offset);
                    ASSERT_EQ(out.frame, -1) << "consonant " << consonantMs << " ms, vowel " << vowelMs
                                             << " ms, dynamics " << dynamics << ": a " << length
                                             << "-frame note reads " << out.reads << " of " << A;
                }
            }
        }
    }
}

// A song of 44.1 kHz 16-bit samples (so a cut is the source's samples exactly): "か"
// twice, first on a glide, then steady; a bare "あ" after a rest. Returns the samples
// as the file holds them.
std::vector<double> writeSong(const ScratchDir& dir) {
    const int rate = 44100;
    std::vector<double> x;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> noise(-0.2, 0.2);
    double phase = 0.0;
    auto silence = [&](double ms) { x.resize(x.size() + static_cast<size_t>(ms * rate / 1000), 0.0); };
    auto hiss = [&](double ms) {
        for (size_t i = 0; i < static_cast<size_t>(ms * rate / 1000); ++i) x.push_back(noise(rng));
    };
    auto tone = [&](double ms, double fromHz, double toHz) {
        const size_t n = static_cast<size_t>(ms * rate / 1000);
        for (size_t i = 0; i < n; ++i) {
            phase += 2.0 * M_PI * (fromHz + (toHz - fromHz) * static_cast<double>(i) / n) / rate;
            x.push_back(0.5 * std::sin(phase) + 0.2 * std::sin(2.0 * phase));
        }
    };
    silence(200), hiss(80), tone(400, 200, 400), silence(200), hiss(80), tone(400, 262, 262), silence(200);
    tone(300, 262, 262), silence(200);
    EXPECT_TRUE(analyze_test::writeWave(dir.file("song.wav"), x, 1, rate));
    analyze_test::writeText(dir.file("song.lab"),
                            "0 2000000 pau\n2000000 2800000 k\n2800000 6800000 a\n6800000 8800000 pau\n"
                            "8800000 9600000 k\n9600000 13600000 a\n13600000 15600000 pau\n"
                            "15600000 18600000 a\n18600000 20600000 pau\n");
    return analyze_test::readWave(dir.file("song.wav"));  // as the file holds them
}

TEST(VoicebankCut, KeepsTheSteadiestInstanceAndLaysOutItsLine) {
    ScratchDir dir("cut"), out("cut_out");
    const std::vector<double> song = writeSong(dir);
    std::ostringstream log;
    const analysis::CutReport report =
        analysis::cutVoicebank({{dir.file("song.lab"), dir.file("song.wav")}}, out.path(), log);
    EXPECT_EQ(report.failed, 0) << log.str();
    EXPECT_EQ(report.aliases, 2);
    // Code page 932 names: あ 82 A0, か 82 A9. か: 80 ms of consonant, blank 20 + 70 + 2;
    // あ: 20 ms of onset, blank 20 + 18 + 2.
    EXPECT_EQ(analyze_test::readText(out.file("oto.ini")),
              "\x82\xa0.wav=\x82\xa0,20,20,40,20,6\r\n\x82\xa9.wav=\x82\xa9,20,80,92,80,26\r\n");
    // The steady か (consonant at 880 ms), from 20 ms before it to 10 ms before its end.
    const std::vector<double> ka = analyze_test::readWave(out.file("\x82\xa9.wav"));
    ASSERT_EQ(ka.size(), static_cast<size_t>(0.490 * 44100));
    EXPECT_TRUE(std::equal(ka.begin(), ka.end(), song.begin() + std::lround(0.860 * 44100)));
    // The bare あ after the rest (vowel at 1560 ms), not the vowels after the consonants.
    const std::vector<double> a = analyze_test::readWave(out.file("\x82\xa0.wav"));
    ASSERT_EQ(a.size(), static_cast<size_t>(0.310 * 44100));
    EXPECT_TRUE(std::equal(a.begin(), a.end(), song.begin() + std::lround(1.540 * 44100)));
}

TEST(VoicebankCut, BadLabelsAreReportedAndNothingIsWritten) {
    ScratchDir dir("cut_bad"), out("cut_bad_out");
    writeSong(dir);
    analyze_test::writeText(dir.file("song.lab"), "0 2000000 pau\n2000000 oops k\n");
    std::ostringstream log;
    const analysis::CutReport report =
        analysis::cutVoicebank({{dir.file("song.lab"), dir.file("song.wav")}, {dir.file("none.lab"), dir.file("song.wav")}},
                               out.path(), log);
    EXPECT_EQ(report.aliases, 0);
    EXPECT_EQ(report.failed, 3);  // two songs, and no syllable at all
    EXPECT_NE(log.str().find(dir.file("song.lab") + ": line 2: not \"START END PHONEME\""), std::string::npos) << log.str();
    EXPECT_NE(log.str().find(dir.file("none.lab") + ": cannot be read"), std::string::npos) << log.str();
    EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

}  // namespace
