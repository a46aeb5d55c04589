// The example voicebank and songs: the generator is reproducible, the renderer's reader
// loads everything it writes, the timing values fit the recorded sounds, and every
// example song reads cleanly and only sings frames that exist.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/frame_mapping.h"
#include "example_voicebank.h"
#include "sequence/note.h"
#include "sequence/note_manager.h"
#include "sequence/sequence_model.h"
#include "sequence/sequence_reader.h"
#include "straight/analysis_file.h"
#include "straight/records.h"
#include "tests/driver/frame_mapping_check.h"
#include "tests/sequence/scratch_dir.h"
#include "tests/straight/stf_test_support.h"
#include "import/kana.h"
#include "import/text_encoding.h"
#include "voicebank/voicebank_table.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// File name -> bytes of every file in a directory.
std::map<std::string, std::string> readDir(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = readFile(e.path());
    return files;
}

// Names of the files that differ between two directory readings (or are in one only).
std::string differences(const std::map<std::string, std::string>& a,
                        const std::map<std::string, std::string>& b) {
    std::string out;
    for (const auto& [name, bytes] : a)
        if (!b.count(name) || b.at(name) != bytes) out += " " + name;
    for (const auto& [name, bytes] : b)
        if (!a.count(name)) out += " " + name;
    return out;
}

struct OtoLine {
    std::string name;
    int offset, consonant, blank, preUtterance, overlap;
};

// name.wav=alias,offset,consonant,blank,preutterance,overlap per CRLF-terminated line.
std::vector<OtoLine> readOto(const fs::path& path) {
    std::vector<OtoLine> lines;
    std::istringstream in(readFile(path));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        OtoLine o{line.substr(0, line.find('.')), 0, 0, 0, 0, 0};
        std::sscanf(line.c_str() + line.find(',') + 1, "%d,%d,%d,%d,%d", &o.offset, &o.consonant,
                    &o.blank, &o.preUtterance, &o.overlap);
        lines.push_back(o);
    }
    return lines;
}

// One loaded analysis: F0 per frame and the aperiodicity and spectrum rows.
struct Analysis {
    int32_t frames = -1;
    int32_t apOrder = -1, spectrumOrder = -1;
    std::vector<double> f0;
    std::vector<std::vector<double>> ap, spectrum;
};

Analysis load(const std::string& path, StraightConfig* config) {
    Analysis a;
    StraightSource* source = nullptr;
    StraightSpecgram* specgram = nullptr;
    a.frames = loadAnalysisFile(path.c_str(), config, &source, &specgram);
    if (source && specgram && a.frames > 0) {
        a.apOrder = straightSourceGetApOrder(source);
        a.spectrumOrder = straightSpecgramGetOrder(specgram);
        for (int32_t i = 0; i < a.frames; ++i) {
            double f0 = -1;
            if (!straightSourceGetF0(config, source, i, &f0)) break;
            std::vector<double> ap(a.apOrder), spectrum(a.spectrumOrder);
            if (!straightSourceGetApFrame(config, source, i, ap.data(), a.apOrder) ||
                !straightSpecgramGetFrame(config, specgram, i, spectrum.data(), a.spectrumOrder))
                break;
            a.f0.push_back(f0);
            a.ap.push_back(std::move(ap));
            a.spectrum.push_back(std::move(spectrum));
        }
    }
    straightSourceFree(source);
    straightSpecgramFree(specgram);
    return a;
}

// A scratch directory holding a freshly generated voicebank in voicebank/.
struct Generated {
    ScratchDir dir;
    fs::path voicebank = dir.path("voicebank");
    Generated() {
        std::string error;
        EXPECT_TRUE(vbgen::writeExampleVoicebank(voicebank.string(), &error)) << error;
    }
};

TEST(ExampleVoicebank, EveryRunWritesTheSameBytes) {
    Generated a, b;
    const auto first = readDir(a.voicebank), second = readDir(b.voicebank);
    ASSERT_EQ(first.size(), static_cast<size_t>(vbgen::exampleSampleCount()) + 1);  // + oto.ini
    EXPECT_EQ(differences(first, second), "");
    // The build wrote its copy from a process of its own.
    const fs::path built = fs::path(KOE_BINARY_DIR) / "examples" / "voicebank";
    if (fs::exists(built / "oto.ini")) {
        EXPECT_EQ(differences(readDir(built), first), "") << built << " (rebuilt since the generator changed?)";
    }
}

TEST(ExampleVoicebank, TheReaderLoadsEverySampleWhole) {
    Generated g;
    stftest::PrinterCapture quiet;  // the reader's per-chunk diagnostics
    const auto oto = readOto(g.voicebank / "oto.ini");

    std::set<std::string> names, files;
    for (const auto& o : oto) names.insert(o.name);
    for (const auto& e : fs::directory_iterator(g.voicebank))
        if (e.path().extension() == ".stf") files.insert(e.path().stem().string());
    EXPECT_EQ(names, files);
    // The kana vowels are looked up by their code page 932 bytes.
    for (const char* kana : {"\x82\xa0", "\x82\xa2", "\x82\xa4", "\x82\xa6", "\x82\xa8"})
        EXPECT_TRUE(names.count(kana)) << kana;

    std::set<std::string> byteOrders;
    for (const auto& o : oto) {
        SCOPED_TRACE(o.name);
        const std::string path = (g.voicebank / (o.name + ".stf")).string();
        byteOrders.insert(readFile(path).substr(4, 2));
        stftest::Config config;
        const Analysis a = load(path, config.get());
        ASSERT_GE(a.frames, 800);
        ASSERT_LE(a.frames, 1500);
        EXPECT_EQ(static_cast<int32_t>(a.f0.size()), a.frames);  // F0 and aperiodicity on every frame
        EXPECT_EQ(a.apOrder, 513);
        EXPECT_EQ(a.spectrumOrder, 513);
        EXPECT_EQ(config.params().samplingFrequency, 44100.0);
        EXPECT_EQ(config.params().frameShiftMs, 1.0);
        EXPECT_EQ(config.params().fftLength, 1024);
        double apMin = 0, apMax = -60, spectrumMin = 1e9;
        for (size_t i = 0; i < a.f0.size(); ++i) {
            apMin = std::min(apMin, *std::min_element(a.ap[i].begin(), a.ap[i].end()));
            apMax = std::max(apMax, *std::max_element(a.ap[i].begin(), a.ap[i].end()));
            spectrumMin = std::min(spectrumMin, *std::min_element(a.spectrum[i].begin(), a.spectrum[i].end()));
        }
        EXPECT_GE(apMin, -60.0);
        EXPECT_LE(apMax, 0.0);
        // Cross-fades mix spectra geometrically: a zero would silence the mix.
        EXPECT_GT(spectrumMin, 0.0);
    }
    EXPECT_EQ(byteOrders, (std::set<std::string>{"\xff\xfe", "\xfe\xff"}));
}

// The frames a note of `length` output frames reads, at the given dynamics, for entry o
// of an analysis with A frames; every one must exist, or the frame is sung as silence.
void expectMappingInside(const OtoLine& o, int32_t A, int length, int dynamics) {
    const mapping_check::Outside out =
        mapping_check::firstFrameOutside(o.offset, o.consonant, o.blank, A, length, dynamics);
    if (out.frame >= 0)
        ADD_FAILURE() << o.name << ": frame " << out.frame << " of a " << length << "-frame note at dynamics "
                      << dynamics << " reads analysis frame " << out.reads << " of " << A;
}

TEST(ExampleVoicebank, TimingValuesFitTheRecordedSounds) {
    Generated g;
    stftest::PrinterCapture quiet;
    for (const auto& o : readOto(g.voicebank / "oto.ini")) {
        SCOPED_TRACE(o.name);
        stftest::Config config;
        const Analysis a = load((g.voicebank / (o.name + ".stf")).string(), config.get());
        ASSERT_EQ(static_cast<int32_t>(a.f0.size()), a.frames);
        EXPECT_GT(o.preUtterance, o.overlap);
        EXPECT_GE(o.consonant, o.preUtterance);

        // Past the fixed part the vowel is voiced, with a clean low band.
        const int vowel = o.offset + o.consonant + 20;
        EXPECT_GT(a.f0[vowel], 150.0);
        EXPECT_LT(a.f0[vowel], 400.0);
        EXPECT_LT(a.ap[vowel][10], -20.0);
        // Just before the note-on a voiceless onset is unvoiced noise, a voiced one is voiced.
        const int onset = o.offset + o.preUtterance - 10;
        const char first = o.name[0];
        if (std::string("ksth").find(first) != std::string::npos) {
            EXPECT_EQ(a.f0[onset], 0.0);
            EXPECT_EQ(a.ap[onset][10], 0.0);
        } else {
            EXPECT_GT(a.f0[onset], 0.0);
        }

        for (int length : {60, 250, 4000})
            for (int dynamics : {0, 64, 127}) expectMappingInside(o, a.frames, length, dynamics);
    }
}

struct SongExpectation {
    const char* file;
    int32_t minLastFrame, maxLastFrame;
    bool legato;  // has overlapping notes and vibrato
};

TEST(ExampleSongs, ReadCleanlyAndSingOnlyRecordedFrames) {
    const SongExpectation songs[] = {
        {"melody.txt", 5000, 20000, false},
        {"legato.txt", 8000, 20000, true},
        {"long_song.txt", 170000, 200000, true},
    };
    std::set<std::string> present;
    for (const auto& e : fs::directory_iterator(fs::path(KOE_SOURCE_DIR) / "examples"))
        if (e.path().extension() == ".txt") present.insert(e.path().filename().string());
    std::set<std::string> expected;
    for (const auto& s : songs) expected.insert(s.file);
    EXPECT_EQ(present, expected) << "a new example song needs its row here";

    Generated g;
    stftest::PrinterCapture quiet;
    std::map<std::string, int32_t> frames;  // analysis frames by sample name
    std::set<std::string> names;
    for (const auto& o : readOto(g.voicebank / "oto.ini")) {
        stftest::Config config;
        frames[o.name] = load((g.voicebank / (o.name + ".stf")).string(), config.get()).frames;
        names.insert(o.name);
    }

    for (const auto& song : songs) {
        SCOPED_TRACE(song.file);
        ScratchDir work(true);  // the songs name voicebank/oto.ini relative to the working directory
        fs::create_directory_symlink(g.voicebank, work.path("voicebank"));
        SequenceModel model;
        std::istringstream console;
        std::ostringstream out;
        ASSERT_TRUE(readSequence(model, (fs::path(KOE_SOURCE_DIR) / "examples" / song.file).string(), 1.0,
                                 console, out));
        EXPECT_EQ(out.str(), "") << "messages while reading";
        EXPECT_GE(model.lastFrame, song.minLastFrame);
        EXPECT_LE(model.lastFrame, song.maxLastFrame);

        bool overlap = false, vibrato = false;
        for (const auto& [clock, note] : model.noteList()->notes()) {
            EXPECT_TRUE(names.count(note->lyric)) << "lyric " << note->lyric << " at clock " << clock;
            overlap = overlap || note->overlapsNext;
            vibrato = vibrato || note->vibratoDepth.valueAt(note->length) > 0;
            const int32_t A = frames[note->lyric];
            for (int32_t i = std::max(note->startFrame, 0); i < note->endFrame; ++i) {
                const int32_t k = analysisFrameIndex(i, *note, A, 1.0);
                if (k < 0 || k >= A) {
                    ADD_FAILURE() << "note at clock " << clock << " (" << note->lyric << ") reads frame " << k
                                  << " of " << A << " at output frame " << i;
                    break;
                }
            }
        }
        if (song.legato) {
            EXPECT_TRUE(overlap);
            EXPECT_TRUE(vibrato);
        }
    }
}

}  // namespace

// The real voicebank (examples/voicebank-real, analysed by the build): koe's table reader
// finds every syllable by its code page 932 name, each has its recording and analysis,
// the table the build wrote is the shipped one, and no note at any dynamics reads past an
// analysis or back into its lead.
TEST(RealVoicebank, EverySyllableIsThereAndMapsInsideItsAnalysis) {
    const fs::path shipped = fs::path(KOE_SOURCE_DIR) / "examples" / "voicebank-real";
    const fs::path built = fs::path(KOE_BINARY_DIR) / "examples" / "voicebank-real";
    ASSERT_TRUE(fs::exists(built / "oto.ini")) << "the build analyses the real voicebank";
    EXPECT_EQ(readFile(built / "oto.ini"), readFile(shipped / "oto.ini"));

    VoicebankTable table;
    ASSERT_TRUE(table.load((shipped / "oto.ini").string()));
    const std::string kana =
        "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをん"
        "がぎぐげござじずぜぞだでどばびぶべぼぱぴぷぺぽきゃきゅきょしゃしゅしょちゃちゅちょにゅりょじゃじゅじょ";
    for (const std::string& mora : koe_import::morae(kana)) {
        std::string name;
        ASSERT_TRUE(koe_import::convertText(mora, koe_import::TextEncoding::Utf8, koe_import::TextEncoding::Cp932, &name));
        EXPECT_NE(table.find(name), nullptr) << mora;
    }

    stftest::PrinterCapture quiet;
    const auto oto = readOto(shipped / "oto.ini");
    EXPECT_GE(oto.size(), 100u);
    std::set<std::string> names;
    for (const auto& o : oto) {
        SCOPED_TRACE(o.name);
        names.insert(o.name);
        EXPECT_TRUE(fs::exists(shipped / (o.name + ".wav")));
        stftest::Config config;
        const Analysis a = load((built / (o.name + ".stf")).string(), config.get());
        ASSERT_GT(a.frames, o.offset + o.consonant);
        EXPECT_EQ(o.preUtterance, o.consonant);
        EXPECT_LE(o.overlap, o.preUtterance);
        for (int length : {1, 60, 250, 4000})
            for (int dynamics : {0, 64, 127, 255}) expectMappingInside(o, a.frames, length, dynamics);
    }
    EXPECT_EQ(names.size(), oto.size()) << "one line per name";
}
