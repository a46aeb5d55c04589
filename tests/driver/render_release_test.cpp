// The render loads a lyric's analysis on its first use and frees it at the last frame of
// the note, except when the overlapping next note sings the same lyric. Every load prints
// one reader diagnostic per data chunk, so the loads are counted on the printer stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/progress.h"
#include "driver/render.h"
#include "driver/render_job.h"
#include "driver/setup.h"
#include "driver/song_plan.h"
#include "signal/printer.h"
#include "stf/stf_writer.h"
#include "tests/sequence/scratch_dir.h"

namespace {

std::string analysisBytes() {
    const int frames = 400, bins = 33;
    std::vector<double> f0(frames, 200.0);
    std::vector<std::vector<double>> ap(frames, std::vector<double>(bins, -30.0));
    std::vector<std::vector<double>> spectrum(frames, std::vector<double>(bins, 0.01));
    stf::File f;
    f.chunks = {stf::f0Chunk(f0), stf::dataChunk("AP  ", ap), stf::dataChunk(stf::kSpectrogramId, spectrum)};
    const std::vector<uint8_t> bytes = stf::encode(f);
    return std::string(bytes.begin(), bytes.end());
}

// A song of two notes of one beat at tempo 120: the second at `secondClock` with lyric
// `secondLyric`. With pre-utterance 30 ms the second overlaps the first when it follows it
// directly (clock 960).
std::string song(int secondClock, const std::string& secondLyric) {
    return "[Tempo]\n120\n[oto.ini]\noto.ini\n[EventList]\n480=ID#0\n" + std::to_string(secondClock) +
           "=ID#1\n9999=EOS\n[ID#0]\nLength=480\nNote#=60\nLyric=a\n[ID#1]\nLength=480\nNote#=62\nLyric=" +
           secondLyric + "\n";
}

// Assembles the song and returns how many analyses were loaded (or, with `lookups` given,
// stores there how often a lyric was looked up by its text).
int loadsFor(const std::string& text, int64_t* lookups = nullptr) {
    ScratchDir dir(true);
    dir.write("oto.ini", "a.wav=a,0,20,10,30,10\nb.wav=b,0,20,10,30,10\n");
    dir.write("a.stf", analysisBytes());
    dir.write("b.stf", analysisBytes());
    const std::string path = dir.write("song.txt", text);
    FILE* log = std::tmpfile();
    FILE* previous = spSetPrinterStream(log);
    int loads = -1;
    {
        RenderJob job;
        testing::internal::CaptureStdout();  // the messages of a missing lyric
        testing::internal::CaptureStderr();
        if (setUpEngine(job, path) && assembleSong(job)) loads = 0;
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        if (lookups != nullptr && job.plan != nullptr) *lookups = job.plan->lyricLookups;
    }
    spSetPrinterStream(previous);
    if (loads < 0) return -1;
    std::rewind(log);
    char line[512];
    int headers = 0;
    while (std::fgets(line, sizeof line, log) != nullptr) {
        if (std::string(line).rfind("readDataChunkHeader: ", 0) == 0) ++headers;
    }
    std::fclose(log);
    return headers / 3;
}

TEST(RenderRelease, AnalysesAreFreedAtEachNotesEndUnlessTheNextNoteSingsThemOn) {
    EXPECT_EQ(1, loadsFor(song(960, "a")));   // overlapping, same lyric: kept
    EXPECT_EQ(2, loadsFor(song(1920, "a")));  // apart: freed, loaded again
    EXPECT_EQ(2, loadsFor(song(960, "b")));   // overlapping, another lyric: one load each
}

// A lyric is looked up by its text (hashing all of it) a few times per note, never per
// frame: a note of 100 beats with a lyric of 200 KB costs no more lookups than a short one.
TEST(RenderRelease, LyricsAreLookedUpPerNoteNotPerFrame) {
    const std::string longLyric(200000, 'x');  // not in the table: the note is silent
    struct Case {
        const char* what;
        int length;
        std::string lyric;
    };
    const Case cases[] = {
        {"short note", 480, "b"},
        {"100 beats", 48000, "b"},
        {"100 beats, 200 KB lyric", 48000, longLyric},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = "[Tempo]\n120\n[oto.ini]\noto.ini\n[EventList]\n480=ID#0\n960=ID#1\n" +
                                 std::to_string(960 + c.length + 480) + "=EOS\n[ID#0]\nLength=480\nNote#=60\n"
                                 "Lyric=a\n[ID#1]\nLength=" + std::to_string(c.length) + "\nNote#=62\nLyric=" +
                                 c.lyric + "\n";
        int64_t lookups = -1;
        ASSERT_GE(loadsFor(text, &lookups), 0);
        EXPECT_GE(lookups, 2);
        EXPECT_LE(lookups, 6);  // per note: its own lookup, one for the overlap, its release
    }
}

}  // namespace
