// The companion programs on bad input, one row per case: the exit status, the message on
// standard error, and no output file left behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "stf/stf_writer.h"
#include "tests/sequence/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kStf = std::string(KOE_BINARY_DIR) + "/tools/stf/koe-stf";
// How koe-stf names the spectrogram chunk in its messages: its id, then what it holds.
const std::string kSpectrogramChunk = "chunk '" + std::string(stf::kSpectrogramId, 4) + "' (spectrogram)";
const std::string kResynth = std::string(KOE_BINARY_DIR) + "/tools/analyze/koe-resynth";
const std::string kImport = std::string(KOE_BINARY_DIR) + "/tools/import/koe-import";
// A command that would wait for ever (on a pipe) fails its row instead.
const std::string kTimeout = "timeout -k 5 120 ";
// Big thread stacks in a small address space: the system refuses most threads.
const std::string kFewThreads = "ulimit -s 1000000 && ulimit -v 2000000 && export KOE_THREADS=8 && ";
const std::string kCut = std::string(KOE_BINARY_DIR) + "/tools/analyze/koe-cut-voicebank";

// A short analysis (5 ms frames, 17 bins) declaring the sampling frequency `fs`.
void writeAnalysis(const std::string& path, int32_t fs, int frames) {
    std::vector<double> f0(frames, 150.0);
    std::vector<std::vector<double>> ap(frames, std::vector<double>(17, -20.0));
    std::vector<std::vector<double>> spectrum(frames, std::vector<double>(17, 0.01));
    stf::File f;
    f.samplingFrequency = fs;
    f.chunks = {stf::f0Chunk(f0, 5.0, 32), stf::dataChunk("AP  ", ap, 5.0, 32), stf::dataChunk(stf::kSpectrogramId, spectrum, 5.0, 32)};
    std::string error;
    ASSERT_TRUE(stf::write(f, path, &error)) << error;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Row {
    const char* name;
    std::string command;  // run in the row's directory by the shell
    int status;
    std::string message;  // the start of a line on standard error
    const char* absent;   // a path that must not exist afterwards, or null
    bool underLimit = false;  // uses ulimit -v: not with the sanitizers' shadow memory
    const char* kept = nullptr;  // a fixture file that must be unchanged afterwards, or null
};

const char kScore[] =
    "<?xml version=\"1.0\"?><score-partwise><part-list><score-part id=\"P1\"/></part-list><part id=\"P1\">"
    "<measure number=\"1\"><attributes><divisions>1</divisions></attributes><note><pitch><step>C</step>"
    "<octave>4</octave></pitch><duration>4</duration><lyric><text>a</text></lyric></note></measure></part>"
    "</score-partwise>\n";

TEST(ToolBadInput, StatusMessageAndNoOutput) {
    const std::vector<Row> rows = {
        {"StfListOfADirectory", kStf + " list adir", 1, "koe-stf: cannot read adir: Is a directory\n", nullptr},
        {"StfConvertOfADirectory", kStf + " convert adir out.stf", 1, "koe-stf: cannot read adir: Is a directory\n",
         "out.stf"},
        // Devices are refused (below); 2 GiB of a sparse file hold the endless input.
        {"StfListOfAnEndlessFile", "truncate -s 2G big.stf && ulimit -v 131072 && " + kStf + " list big.stf", 1,
         "koe-stf: out of memory while reading big.stf\n", nullptr, true},
        // Inputs that are pipes or devices would block or never end.
        {"StfListOfADevice", kStf + " list /dev/urandom", 1,
         "koe-stf: cannot read /dev/urandom: not a regular file (a character device)\n", nullptr},
        {"StfListOfAPipe", "mkfifo p.stf && " + kTimeout + kStf + " list p.stf", 1,
         "koe-stf: cannot read p.stf: not a regular file (a pipe)\n", nullptr},
        {"ResynthOfAPipe", "mkfifo p.stf && " + kTimeout + kResynth + " p.stf out.wav", 1,
         "koe-resynth: p.stf: not a readable analysis file", "out.wav"},
        {"ImportOfAPipe", "mkfifo p.musicxml && " + kTimeout + kImport + " p.musicxml -o out.txt", 1,
         "koe-import: cannot read p.musicxml: not a regular file (a pipe)\n", "out.txt"},
        // An output that is the run's input, under its own name or another: refused, untouched.
        {"StfConvertOverItsInput", kStf + " convert small.stf small.stf", 1,
         "koe-stf: cannot write small.stf: it is also an input of this run\n", nullptr, false, "small.stf"},
        {"ResynthOverItsInputThroughAHardLink", "ln small.stf same.wav && " + kResynth + " small.stf same.wav", 1,
         "koe-resynth: cannot write same.wav: it is also an input of this run\n", nullptr, false, "small.stf"},
        {"ImportOverItsInput", kImport + " s.musicxml -o s.musicxml", 1,
         "koe-import: cannot write s.musicxml: it is also an input of this run\n", nullptr, false, "s.musicxml"},
        // Control bytes of a name are shown escaped.
        {"StfNameWithControlBytes", kStf + " list \"$(printf '\\033[2Jx.stf')\"", 1,
         "koe-stf: cannot open \\x1b[2Jx.stf\n", nullptr},
        {"ImportNameWithControlBytes", kImport + " \"$(printf 'x\\033[2J\\r.musicxml')\" -o out.txt", 1,
         "koe-import: cannot read x\\x1b[2J\\x0d.musicxml: No such file or directory\n", "out.txt"},
        // Threads the system refuses: fewer threads, a warning, the same result.
        {"ResynthWithThreadsRefused",
         "(" + kFewThreads + kResynth + " long.stf few.wav) && " + kResynth +
             " long.stf all.wav 2>/dev/null && cmp few.wav all.wav",
         0, "koe-resynth: warning: cannot start more than ", nullptr, true},
        // 2^31 - 1 Hz over 20 s of frames would need a terabyte: refused before the synthesis.
        {"ResynthAtAHostileRate", kResynth + " huge.stf out.wav", 1,
         "koe-resynth: huge.stf: too large to synthesise: it needs about ", "out.wav"},
        {"CutWithoutARecording", "touch x.lab && " + kCut + " -o adir x.lab", 1,
         "koe-cut-voicebank: x.lab: no recording (x.wav or x_song.wav); song skipped\n", "adir/oto.ini"},
        {"CutIntoAMissingDirectory", "touch x.lab && " + kCut + " -o nodir x.lab", 2, "koe-cut-voicebank: ", "nodir"},
        // A weight that turns every F0 to 0 and clips the aperiodicity: refused, by chunk.
        {"StfConvertThatLosesF0", kStf + " convert a.stf out.stf --bits 16 --weight 1000", 1,
         "koe-stf: chunk 'F0  ' (F0) at 16 bits, weight 1000: error 1 relative, above the tolerance 0.001\n",
         "out.stf"},
        // -20 dB at weight 2000 is past the 16 bits: clipped at -16.4 dB.
        {"StfConvertThatClipsAperiodicity", kStf + " convert a.stf out.stf --bits 16 --weight 2000", 1,
         "koe-stf: chunk 'AP  ' (aperiodicity) at 16 bits, weight 2000: error 3.62 dB, above the tolerance 0.1\n",
         "out.stf"},
        // 16 bits at weight 1 would zero the whole spectrogram (values of 0.01).
        {"StfConvertAtAWeightThatZeroesTheSpectrum", kStf + " convert a.stf out.stf --bits 16 --weight 1", 1,
         "koe-stf: " + kSpectrogramChunk + " at 16 bits, weight 1: error 1 of the peak", "out.stf"},
        {"StfConvertLossyWritesAnyway", kStf + " convert a.stf out.stf --bits 16 --weight 1 --lossy", 0,
         "koe-stf: " + kSpectrogramChunk +
             " at 16 bits, weight 1: error 1 of the peak, above the tolerance 0.0001; written anyway (--lossy)\n",
         nullptr},
        {"StfConvertChoosesTheWeights", kStf + " convert a.stf out.stf --bits 16", 0,
         "koe-stf: " + kSpectrogramChunk + ": weight 3.2767e+06 chosen for 16 bits; error 0 of the peak\n", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
#if defined(__SANITIZE_ADDRESS__)
        if (row.underLimit) continue;
#endif
        ScratchDir dir;
        fs::create_directory(dir.path("adir"));
        writeAnalysis(dir.path("huge.stf"), 2147483647, 4000);
        writeAnalysis(dir.path("a.stf"), 44100, 20);
        writeAnalysis(dir.path("small.stf"), 22050, 40);
        if (row.underLimit) writeAnalysis(dir.path("long.stf"), 22050, 2000);
        {
            std::ofstream score(dir.path("s.musicxml"));
            score << kScore;
        }
        const std::string keptBefore = row.kept != nullptr ? slurp(dir.path(row.kept)) : "";
        const std::string command = "cd '" + dir.path() + "' && { " + row.command + "; } >.stdout 2>.stderr";
        const int w = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(w)) << "status " << w;
        EXPECT_EQ(WEXITSTATUS(w), row.status);
        std::ifstream err(dir.path(".stderr"));
        const std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
        // The reader's diagnostics may come first: the message starts a line.
        const std::string::size_type at = ("\n" + text).find("\n" + row.message);
        EXPECT_NE(at, std::string::npos) << text;
        if (row.absent != nullptr) {
            EXPECT_FALSE(fs::exists(dir.path(row.absent)));
        }
        if (row.kept != nullptr) {
            EXPECT_EQ(slurp(dir.path(row.kept)), keptBefore);
        }
        for (const auto& e : fs::directory_iterator(dir.path())) {
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
        }
    }
}

}  // namespace
