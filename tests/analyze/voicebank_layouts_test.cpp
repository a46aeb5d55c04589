// Voicebanks as they are shipped: several syllables in one recording, one table line per
// alias, in UTF-8 or code page 932; each alias becomes an analysis of its own segment and a
// line of the renderer's table.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "analyze/synthetic_voice.h"
#include "analyze/voicebank_plan.h"
#include "analyze/voicebank_run.h"
#include "stf/stf_writer.h"
#include "voicebank/voicebank_table.h"
#include "wave_files.h"

using namespace analysis;
using analyze_test::ScratchDir;

namespace {

struct Syllable {
    double startMs, lengthMs, f0, gain;
};

// Three sung syllables at their own pitch and level, with pauses between them.
const Syllable kSyllables[] = {{100, 300, 220.0, 0.02}, {550, 300, 330.0, 0.01}, {1000, 300, 165.0, 0.04}};
constexpr double kRecordingMs = 1400.0;

std::vector<double> threeSyllables() {
    std::vector<double> x(static_cast<size_t>(kRecordingMs * 44.1), 0.0);
    for (const Syllable& s : kSyllables) {
        VoiceDescription voiceDescription;
        voiceDescription.gain = s.gain;
        voiceDescription.segments = {{VoiceSegment::Kind::Voiced, s.lengthMs, s.f0, s.f0, 0.0, 5.5}};
        const std::vector<double> y = makeSyntheticVoice(voiceDescription).samples;
        std::copy(y.begin(), y.end(), x.begin() + static_cast<long>(s.startMs * 44.1));
    }
    return x;
}

struct Summary {
    long frames = 0;
    double medianF0 = 0.0;
    double levelDb = 0.0;  // mean power of the envelope over the voiced frames
};

Summary summarise(const std::string& path) {
    const std::string bytes = analyze_test::readText(path);
    stf::File file;
    Summary s;
    if (!stf::decode(std::vector<uint8_t>(bytes.begin(), bytes.end()), &file)) return s;
    std::vector<double> f0, spectrogram;
    long bins = 0;
    for (const stf::Chunk& c : file.chunks) {
        if (c.data.id == stf::kF0Id) f0 = c.data.values;
        if (c.data.id == stf::kSpectrogramId) {
            spectrogram = c.data.values;
            bins = c.data.order;
        }
    }
    s.frames = static_cast<long>(f0.size());
    std::vector<double> voiced;
    double power = 0.0;
    for (size_t i = 0; i < f0.size(); ++i) {
        if (f0[i] <= 0.0) continue;
        voiced.push_back(f0[i]);
        for (long b = 0; b < bins; ++b) power += spectrogram[i * bins + b] * spectrogram[i * bins + b];
    }
    if (voiced.empty()) return s;
    std::sort(voiced.begin(), voiced.end());
    s.medianF0 = voiced[voiced.size() / 2];
    s.levelDb = 10.0 * std::log10(power / voiced.size());
    return s;
}

// The same layout in both encodings, with and without a UTF-8 byte-order mark. The third
// alias is "so", whose second byte in code page 932 is a backslash.
struct Encoding {
    const char* label;
    std::string bom, a, i, u;  // the aliases' bytes
};
const Encoding kEncodings[] = {
    {"cp932", "", "\x82\xa0", "\x82\xa2", "\x83\x5c"},
    {"utf8", "", "\xe3\x81\x82", "\xe3\x81\x84", "\xe3\x82\xbd"},
    {"utf8-bom", "\xef\xbb\xbf", "\xe3\x81\x82", "\xe3\x81\x84", "\xe3\x82\xbd"},
};

TEST(VoicebankLayouts, ThreeSyllablesInOneRecordingBecomeThreeAnalyses) {
    for (const Encoding& e : kEncodings) {
        SCOPED_TRACE(e.label);
        ScratchDir bank("layout_bank"), out("layout_out");
        ASSERT_TRUE(analyze_test::writeWave(bank.file("aiu.wav"), threeSyllables(), 1, 44100));
        ASSERT_TRUE(analyze_test::writeWave(bank.file("ka.wav"), threeSyllables(), 1, 44100));
        // Segments: [90, 410) by a negative blank (length from the offset), [540, 860) and
        // [990, 1310) by blanks from the end; a single-syllable line stays as it is.
        analyze_test::writeText(bank.file("oto.ini"), e.bom + "aiu.wav=" + e.a + ",90,40,-320,30,10\r\n" +
                                                          "aiu.wav=" + e.i + ",540.4,35,540,25.6,8\r\n" +
                                                          "aiu.wav=" + e.u + ",990,30,90,20,5\r\n" +
                                                          "ka.wav=ka,100,50,90,40,15\r\n");
        RunOptions options;
        options.outputDir = out.path();
        options.progress = false;
        std::ostringstream err;
        const RunReport r = analyzeVoicebank(bank.path(), options, err);
        EXPECT_EQ(r.failed, 0) << err.str();
        EXPECT_EQ(r.analysed, 4);

        EXPECT_EQ(analyze_test::readText(out.file("oto.ini")), e.a + ".wav=" + e.a + ",0,40,0,30,10\r\n" + e.i + ".wav=" + e.i +
                                                     ",0,35,0,26,8\r\n" + e.u + ".wav=" + e.u + ",0,30,0,20,5\r\n" +
                                                     "ka.wav=ka,100,50,90,40,15\r\n");
        const std::string aliases[] = {e.a, e.i, e.u};
        const double lengths[] = {320.0, 319.6, 320.0};
        Summary s[3];
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            s[k] = summarise(out.file(aliases[k] + ".stf"));
            EXPECT_NEAR(s[k].frames, lengths[k], 1.0);
            ASSERT_GT(s[k].medianF0, 0.0);
            EXPECT_NEAR(1200.0 * std::log2(s[k].medianF0 / kSyllables[k].f0), 0.0, 5.0);
        }
        // Levels follow the gains: -6 dB and +6 dB against the first syllable.
        EXPECT_NEAR(s[1].levelDb - s[0].levelDb, 20.0 * std::log10(0.5), 1.0);
        EXPECT_NEAR(s[2].levelDb - s[0].levelDb, 20.0 * std::log10(2.0), 1.0);
        // The single-syllable recording is analysed whole.
        EXPECT_NEAR(summarise(out.file("ka.stf")).frames, kRecordingMs, 1.0);

        // The renderer's table finds each alias, and its analysis lies under its name.
        VoicebankTable table;
        ASSERT_TRUE(table.load(out.file("oto.ini")));
        for (const std::string& alias : aliases) {
            const OtoEntry* entry = table.find(alias);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->offset, 0);
            EXPECT_TRUE(std::filesystem::exists(out.file(entry->name + ".stf")));
        }
    }
}

TEST(VoicebankLayouts, PlanKeepsSingleSyllableTablesAndTheFirstLineOfAName) {
    const struct {
        const char* label;
        std::string source, table;
        std::vector<std::string> outputs;
        size_t notes;
    } cases[] = {
        // One alias per recording (repeated lines included): the table's bytes as they are.
        {"single", "\xef\xbb\xbf" "a.wav=a,1,2,3,4,5\r\na.wav=a,9\r\nka.wav=x,1\n\n",
         "\xef\xbb\xbf" "a.wav=a,1,2,3,4,5\r\na.wav=a,9\r\nka.wav=x,1\n\n", {"a", "ka"}, 0},
        // Names are bytes: recordings differing in case or Unicode normalisation are distinct,
        // each holding one syllable.
        {"bytes", "Ka.wav=x,1\nka.wav=y,2\n\xc3\xa9.wav=z,3\ne\xcc\x81.wav=w,4\n",
         "Ka.wav=x,1\nka.wav=y,2\n\xc3\xa9.wav=z,3\ne\xcc\x81.wav=w,4\n", {"Ka", "ka", "\xc3\xa9", "e\xcc\x81"}, 0},
        // An empty alias names the recording; an alias claimed earlier is left out.
        {"aliases", "v.wav=,10,1,2,3,4\nv.wav=b,20,1,2,3,4\nv.wav=b,30,1,2,3,4\nb.wav=b,0\n",
         "v.wav=v,0,1,0,3,4\nb.wav=b,0,1,0,3,4\nb.wav=b,0\n", {"v", "b"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const VoicebankPlan plan = planVoicebank(c.source);
        EXPECT_EQ(plan.table, c.table);
        std::vector<std::string> outputs;
        for (const SegmentJob& j : plan.jobs) outputs.push_back(j.output);
        EXPECT_EQ(outputs, c.outputs);
        EXPECT_EQ(plan.notes.size(), c.notes);
        EXPECT_TRUE(plan.refused.empty());
    }
}

TEST(VoicebankLayouts, SegmentBoundsFollowOffsetAndBlank) {
    const struct {
        double offset, blank, duration, from, to;
        bool ok;
    } cases[] = {
        {100, 200, 1000, 100, 800, true},   // blank from the end
        {100, -300, 1000, 100, 400, true},  // negative blank: length from the offset
        {100, -3000, 1000, 100, 1000, true},// no further than the end
        {-50, 0, 1000, 0, 1000, true},      // no earlier than the start
        {900, 200, 1000, 900, 800, false},  // nothing left
        {1200, -100, 1000, 1200, 1000, false},
    };
    for (const auto& c : cases) {
        double from = -1, to = -1;
        EXPECT_EQ(segmentBounds(c.offset, c.blank, c.duration, &from, &to), c.ok) << c.offset << " " << c.blank;
        EXPECT_EQ(from, c.from);
        EXPECT_EQ(to, c.to);
    }
}

}  // namespace
