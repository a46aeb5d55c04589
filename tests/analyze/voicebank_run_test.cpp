// A voicebank run: names from oto.ini, analysis files beside or elsewhere, bad recordings
// reported by name without stopping the others, nothing half-written.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>

#include "analyze/synthetic_voice.h"
#include "analyze/voicebank_run.h"
#include "straight/analysis_file.h"
#include "straight/records.h"
#include "wave_files.h"

using namespace analysis;
using analyze_test::ScratchDir;

namespace {

// Kept as raw bytes, since table entries and file names have to carry them through unchanged.
const std::string kA = "\x82\xa0";  // あ in code page 932

// Names come out in order of first appearance. The cases fix the edges: "a.b.wav" is cut at its
// first dot to "a", a directory prefix stays, blank lines give nothing, and a line with neither
// dot nor equals sign is taken whole.
TEST(OtoNames, TakesTheTextBeforeTheFirstDotOncePerName) {
    const struct {
        std::string oto;
        std::vector<std::string> names;
    } cases[] = {
        {"a.wav=a,10,20,30,40,50\r\nka.wav=ka,1,2,3,4,5\r\n", {"a", "ka"}},
        {"a.wav=a1,1,2,3,4,5\na.wav=a2,1,2,3,4,5\nb.wav=,0\n", {"a", "b"}},
        {"\n\r\n" + kA + ".wav=" + kA + ",1,2,3,4,5\n\n", {kA}},
        {"a.b.wav=x,1\nsub/c.wav=c,1", {"a", "sub/c"}},
        {"no extension\n", {"no extension"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.oto);
        EXPECT_EQ(otoSampleNames(c.oto), c.names);
    }
}

// A steady tone at one pitch for the whole length, so the median F0 of its analysis can be
// compared directly with f0.
std::vector<double> vowel(double f0, double ms, double fs) {
    VoiceDescription voiceDescription;
    voiceDescription.fs = fs;
    voiceDescription.segments = {{VoiceSegment::Kind::Voiced, ms, f0, f0, 0.0, 5.5}};
    return makeSyntheticVoice(voiceDescription).samples;
}

// What the tests need from an analysis file. If loading fails, frames holds the loader's result
// and the other fields stay zero.
struct Loaded {
    int32_t frames = -1;
    double fs = 0.0;
    double medianF0 = 0.0;
    int32_t order = 0;
};

// Reads a file back through the straight library, so the tests check what a reader of the file
// gets and not what the run believed it wrote. The source and specgram pointers start null, so the
// free calls at the end receive a defined value even when nothing was loaded.
Loaded load(const std::string& path) {
    Loaded l;
    StraightConfigParams params;
    straightInitConfigParams(&params, kParamsVersion, kEngine2000);
    StraightConfig* config = straightConfigInitialize(&params);
    StraightSource* source = nullptr;
    StraightSpecgram* specgram = nullptr;
    l.frames = loadAnalysisFile(path.c_str(), config, &source, &specgram);
    if (l.frames > 0) {
        l.fs = config->params.samplingFrequency;
        l.order = straightSpecgramGetOrder(specgram);
        std::vector<double> voiced;
        const DoubleVector* f0 = source->f0Slots[0];
        // Frames with an F0 of zero are unvoiced and would pull the median down, so only positive
        // values are kept.
        for (long i = 0; i < f0->length; ++i)
            if (f0->data[i] > 0.0) voiced.push_back(f0->data[i]);
        std::sort(voiced.begin(), voiced.end());
        // With an even count this takes the upper of the two middle values. The check keeps the
        // index valid when no frame is voiced.
        if (!voiced.empty()) l.medianF0 = voiced[voiced.size() / 2];
    }
    straightSourceFree(source);
    straightSpecgramFree(specgram);
    straightConfigFree(config);
    return l;
}

// Walks subdirectories too and gives paths relative to dir, so a stray file at any depth makes a
// comparison fail.
std::set<std::string> listing(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        names.insert(std::filesystem::relative(e.path(), dir).string());
    return names;
}

// A voicebank of two good recordings (one under a code page 932 name, in another format,
// rate and channel count) and four bad ones.
class VoicebankRun : public testing::Test {
protected:
    // The table has seven lines but six names, because "a.wav" appears twice. In order they are a,
    // missing, the code page 932 name, empty, silent and broken; the counts and progress numbers
    // in the tests depend on this.
    void SetUp() override {
        ASSERT_TRUE(analyze_test::writeWave(dir.file("a.wav"), vowel(220.0, 300.0, 44100.0), 1, 44100));
        const std::vector<double> mono = vowel(330.0, 300.0, 48000.0);
        std::vector<double> stereo(mono.size() * 2);
        // Both channels carry the same signal, so mixing to mono by averaging gives the original
        // back.
        for (size_t i = 0; i < mono.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
        ASSERT_TRUE(analyze_test::writeWave(dir.file(kA + ".wav"), stereo, 2, 48000, SF_FORMAT_PCM_24));
        ASSERT_TRUE(analyze_test::writeWave(dir.file("empty.wav"), {}, 1, 44100));
        ASSERT_TRUE(analyze_test::writeWave(dir.file("silent.wav"), std::vector<double>(8820, 0.0), 1, 44100));
        // Begins like a wave file but has no usable header, so the failure has to come from
        // reading the contents and not from the name.
        analyze_test::writeText(dir.file("broken.wav"), "RIFF....WAVEfmt nonsense");
        analyze_test::writeText(dir.file("oto.ini"),
                                "a.wav=a,0,0,0,0,0\r\na.wav=a,10,0,0,0,0\r\nmissing.wav=m,0,0,0,0,0\r\n" + kA +
                                    ".wav=" + kA + ",0,0,0,0,0\r\nempty.wav=e,0\r\nsilent.wav=s,0\r\n"
                                    "broken.wav=b,0\r\n");
    }

    // Replaces the text in messages on each call, so after several runs it holds only the output
    // of the last one.
    RunReport run(const RunOptions& options, std::string* messages) {
        std::ostringstream err;
        const RunReport r = analyzeVoicebank(dir.path(), options, err);
        *messages = err.str();
        return r;
    }

    // The framework builds a new fixture for each test, so files written by one test are not seen
    // by the next.
    ScratchDir dir{"voicebank"};
};

TEST_F(VoicebankRun, AnalysesTheGoodRecordingsAndNamesEveryBadOne) {
    std::string messages;
    RunOptions options;
    options.progress = false;
    // No output directory is set, so the analyses land beside the recordings. Analysed, failed and
    // skipped together account for the six names.
    const RunReport r = run(options, &messages);
    EXPECT_EQ(r.analysed, 2);
    EXPECT_EQ(r.failed, 4);
    EXPECT_EQ(r.skipped, 0);
    const struct {
        const char* file;
        const char* reason;
    } bad[] = {{"missing.wav", "no such recording"},
               {"empty.wav", "the recording is empty"},
               {"silent.wav", "the recording is silent"},
               {"broken.wav", "cannot read"}};
    // The message must hold the full path followed directly by the reason, so a reason reported
    // for the wrong file does not pass.
    for (const auto& b : bad)
        EXPECT_NE(messages.find(dir.file(b.file) + ": " + b.reason), std::string::npos) << b.file << " in:\n" << messages;

    // Only the two analyses were added: no partial or temporary files.
    std::set<std::string> expected = {"oto.ini", "a.wav", kA + ".wav", "empty.wav", "silent.wav",
                                      "broken.wav", "a.stf", kA + ".stf"};
    EXPECT_EQ(listing(dir.path()), expected);

    const Loaded a = load(dir.file("a.stf"));
    // 300 ms of sound gives 300 frames, one per millisecond.
    EXPECT_EQ(a.frames, 300);
    EXPECT_EQ(a.fs, 44100.0);
    EXPECT_EQ(a.order, 513);
    // The difference is in cents, 1200 to the octave. Five cents at 220 Hz is about 0.6 Hz.
    EXPECT_NEAR(1200.0 * std::log2(a.medianF0 / 220.0), 0.0, 5.0);
    const Loaded k = load(dir.file(kA + ".stf"));
    EXPECT_EQ(k.fs, 44100.0);  // resampled from 48 kHz
    EXPECT_NEAR(k.frames, 300, 1);
    EXPECT_NEAR(1200.0 * std::log2(k.medianF0 / 330.0), 0.0, 5.0);
}

TEST_F(VoicebankRun, SkipsOrOverwritesExistingFiles) {
    // This text is no valid analysis, so the skip below must rest on the file being there and not
    // on what it contains.
    analyze_test::writeText(dir.file("a.stf"), "kept");
    std::string messages;
    RunOptions options;
    options.progress = false;
    options.overwrite = false;
    RunReport r = run(options, &messages);
    EXPECT_EQ(r.skipped, 1);
    // Only the code page 932 recording is left to analyse, as "a" counts as skipped.
    EXPECT_EQ(r.analysed, 1);
    std::ifstream in(dir.file("a.stf"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "kept");

    // By now both analyses exist, one planted and one from the first run, so two analysed files
    // means that both were replaced.
    options.overwrite = true;
    r = run(options, &messages);
    EXPECT_EQ(r.skipped, 0);
    EXPECT_EQ(r.analysed, 2);
    // A frame count of 300 shows that the planted text gave way to a real analysis.
    EXPECT_EQ(load(dir.file("a.stf")).frames, 300);
}

TEST_F(VoicebankRun, WritesToAnOutputDirectoryInEitherEncoding) {
    ScratchDir out64("out64"), out32("out32");
    std::string messages;
    RunOptions options;
    options.outputDir = out64.path();
    const RunReport r64 = run(options, &messages);
    // The first run passes the directory without a trailing slash and this one with it; both forms
    // must work.
    options.outputDir = out32.path() + "/";
    options.bits = 33;
    // This run's messages replace those of the first, so the progress lines checked below come
    // from here.
    run(options, &messages);
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.stf")));
    EXPECT_EQ(r64.analysed, 2);
    // The table goes along to the output directory, and the four bad recordings leave nothing
    // there.
    EXPECT_EQ(listing(out64.path()), (std::set<std::string>{"oto.ini", "a.stf", kA + ".stf"}));
    // A progress line per analysed file, numbered among the six names.
    EXPECT_NE(messages.find("[1/6] " + dir.file("a.wav")), std::string::npos) << messages;
    // Third and not second, because the missing recording takes number 2 although it fails.
    EXPECT_NE(messages.find("[3/6] " + dir.file(kA + ".wav")), std::string::npos) << messages;

    const Loaded a64 = load(out64.file("a.stf")), a32 = load(out32.file("a.stf"));
    EXPECT_EQ(a64.frames, a32.frames);
    // The smaller encoding stores values less exactly, so the pitch may differ slightly while the
    // frame count must be equal.
    EXPECT_NEAR(a64.medianF0, a32.medianF0, 1e-4);
    EXPECT_LT(std::filesystem::file_size(out32.file("a.stf")), std::filesystem::file_size(out64.file("a.stf")) * 0.6);
}

// Without a table there are no names to go through, so the run counts one failure and reports the
// path it looked for.
TEST(VoicebankRunErrors, MissingTableIsReported) {
    ScratchDir dir("no_table");
    std::ostringstream err;
    const RunReport r = analyzeVoicebank(dir.path(), RunOptions{}, err);
    EXPECT_EQ(r.failed, 1);
    EXPECT_NE(err.str().find(dir.file("oto.ini")), std::string::npos) << err.str();
}

}  // namespace
