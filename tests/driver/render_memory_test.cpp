// The render's memory checks: a song is refused, with a message and before anything large
// is allocated, when the records or the synthesis would need more than the render may
// plan for; this includes a synthesis rate or frame period that an analysis file sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/progress.h"
#include "driver/render.h"
#include "driver/render_job.h"
#include "driver/setup.h"
#include "sequence/messages.h"
#include "signal/printer.h"
#include "stf/stf_writer.h"
#include "tests/sequence/scratch_dir.h"

namespace {

// One 100 ms note of the lyric "a"; the analysis is written by each test.
std::string songFor(const ScratchDir& dir) {
    return "[Tempo]\n120\n[oto.ini]\n" + dir.path("oto.ini") +
           "\n[EventList]\n0=ID#0\n200=EOS\n[ID#0]\nLength=96\nLyric=a\n";
}

stf::File analysis(int32_t samplingFrequency, double specShiftMs) {
    const int frames = 120, bins = 9;
    stf::File f;
    f.samplingFrequency = samplingFrequency;
    using Rows = std::vector<std::vector<double>>;
    f.chunks.push_back(stf::f0Chunk(std::vector<double>(frames, 150.0)));
    f.chunks.push_back(stf::dataChunk("AP  ", Rows(frames, std::vector<double>(bins, -20.0))));
    f.chunks.push_back(stf::dataChunk(stf::kSpectrogramId, Rows(frames, std::vector<double>(bins, 0.01)), specShiftMs));
    return f;
}

struct Outcome {
    bool rendered;
    std::string console;
    bool fileWritten;
};

// While it lives, standard output is kept (text()) and progress and the engine's printers
// are silenced.
class Console {
public:
    Console()
        : previous_(std::cout.rdbuf(console_.rdbuf())), quiet_(std::tmpfile()),
          previousProgress_(setProgressStream(quiet_)), previousPrinter_(spSetPrinterStream(quiet_)) {}
    ~Console() {
        spSetPrinterStream(previousPrinter_);
        setProgressStream(previousProgress_);
        std::fclose(quiet_);
        std::cout.rdbuf(previous_);
    }
    std::string text() const { return console_.str(); }

private:
    std::ostringstream console_;
    std::streambuf* previous_;
    FILE* quiet_;
    FILE* previousProgress_;
    FILE* previousPrinter_;
};

// Sets up and renders the song against the analysis with the job's memory limit at
// `limitBytes`.
Outcome renderWith(const stf::File& a, double limitBytes, const std::string& spoolDirectory = "",
                   std::string* spoolUsed = nullptr, std::vector<std::string>* left = nullptr) {
    ScratchDir dir;
    dir.write("oto.ini", "a.wav,a,0,20,10,30,10\n");
    EXPECT_TRUE(stf::write(a, dir.path("a.stf")));
    const std::string song = dir.write("song.txt", songFor(dir));
    const std::string out = dir.path("out.wav");

    Console console;
    bool rendered = false;
    {
        RenderJob job;
        if (setUpEngine(job, song)) {
            job.memoryLimitBytes = limitBytes;
            job.spoolDirectory = spoolDirectory;
            rendered = render(job, out);
            if (spoolUsed != nullptr) *spoolUsed = job.spoolDirectory;
        }
    }
    if (left != nullptr) {
        for (const auto& e : std::filesystem::directory_iterator(dir.path(""))) {
            left->push_back(e.path().filename().string());
        }
        std::sort(left->begin(), left->end());
    }
    return {rendered, console.text(), std::filesystem::exists(out)};
}

const std::string kTooLong = std::string(msg::kSongTooLong) + "\n";

TEST(RenderMemory, AnalysisRateOrFramePeriodBeyondTheLimitIsRefusedBeforeSynthesis) {
    struct Case {
        const char* what;
        int32_t fs;
        double shiftMs;
    };
    // 600 frames: at 1.4 GHz (a fuzzed header) the synthesis alone would take tens of
    // gigabytes; at a 1000 s frame period, terabytes.
    for (const Case& c : {Case{"1.4 GHz sampling frequency", 1414681855, 1.0},
                          Case{"1000 s frame period", 44100, 1.0e6},
                          Case{"60 s frame period", 44100, 6.0e4}}) {
        SCOPED_TRACE(c.what);
        const Outcome o = renderWith(analysis(c.fs, c.shiftMs), 256.0 * 1024 * 1024);
        EXPECT_FALSE(o.rendered);
        EXPECT_EQ(kTooLong, o.console);
        EXPECT_FALSE(o.fileWritten);
    }
}

TEST(RenderMemory, LimitBindsTheRecordsAndLeavesOrdinarySongsAlone) {
    // The program and its threads take a few tens of MiB whatever the song.
    const Outcome small = renderWith(analysis(44100, 1.0), 128.0 * 1024 * 1024);
    EXPECT_TRUE(small.rendered);
    EXPECT_EQ("", small.console);
    EXPECT_TRUE(small.fileWritten);

    // 600 frames of two 513-column matrices are about 5 MB.
    const Outcome tight = renderWith(analysis(44100, 1.0), 1.0e6);
    EXPECT_FALSE(tight.rendered);
    EXPECT_EQ(kTooLong, tight.console);
    EXPECT_FALSE(tight.fileWritten);
}

// The samples wait in a file without a name: beside the output by default, elsewhere when
// the place given cannot take it; nothing of it is left in either.
TEST(RenderMemory, SamplesWaitInAnUnnamedFileBesideTheOutputOrInTheTemporaryDirectory) {
    std::string used;
    std::vector<std::string> left;
    const Outcome beside = renderWith(analysis(44100, 1.0), 0.0, "", &used, &left);
    EXPECT_TRUE(beside.rendered);
    EXPECT_EQ(beside.console, "");
    EXPECT_EQ(left, (std::vector<std::string>{"a.stf", "oto.ini", "out.wav", "song.txt"}));
    EXPECT_NE(used.find("koe"), std::string::npos) << "the output's directory, not " << used;

    const Outcome elsewhere = renderWith(analysis(44100, 1.0), 0.0, "/nonexistent-koe-dir", &used);
    EXPECT_TRUE(elsewhere.rendered);
    EXPECT_TRUE(elsewhere.fileWritten);
    const char* tmp = std::getenv("TMPDIR");
    EXPECT_EQ(used, tmp != nullptr && tmp[0] != '\0' ? std::string(tmp) : std::string("/tmp"));
}

TEST(RenderMemory, TheRateTheAnalysesSetIsCheckedBeforeThePlanIsMade) {
    // 1000 s of one note at the 1.4 GHz of a fuzzed header: the synthesis's window of
    // unfinished samples alone (a block's span) takes about 3 GB, at the 8 kHz a check
    // before the loads once assumed, well under 1 MB (the samples themselves wait on disk).
    // Under a 300 MB limit it is refused before the song's plan and its analyses are made.
    ScratchDir dir;
    dir.write("oto.ini", "a.wav,a,0,20,10,30,10\n");
    ASSERT_TRUE(stf::write(analysis(1414681855, 1.0), dir.path("a.stf")));
    const std::string song = dir.write("song.txt", "[Tempo]\n120\n[oto.ini]\n" + dir.path("oto.ini") +
                                                       "\n[EventList]\n0=ID#0\n960000=EOS\n[ID#0]\nLength=960000\nLyric=a\n");
    bool assembled = true;
    bool planned = true;
    std::string console;
    {
        Console capture;
        RenderJob job;
        if (setUpEngine(job, song)) {
            job.memoryLimitBytes = 300.0e6;
            assembled = assembleSong(job);
            planned = job.plan != nullptr;
        }
        console = capture.text();
    }
    EXPECT_FALSE(assembled);
    EXPECT_FALSE(planned);
    EXPECT_EQ(kTooLong, console);
}

}  // namespace
