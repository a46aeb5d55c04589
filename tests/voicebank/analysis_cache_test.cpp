/*
 * Checks how the analysis cache finds, loads, holds and releases the STF analysis of a lyric. Each
 * test writes small files into a temporary directory, configures the cache with a path prefix and
 * the address of a config pointer, and then asks for frame counts or frames. Whether the disk was
 * touched is seen indirectly, from a file deleted in between or from the captured messages. Frames
 * arrive in a FrameBuffer, which a refused request must leave unchanged.
 */
#include "voicebank/analysis_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "voicebank/frame_buffer.h"
#include "tests/straight/stf_test_support.h"

namespace {

using stftest::Config;
using stftest::PrinterCapture;
using stftest::rampRows;
using stftest::TempDir;

// F0 frames, 3 aperiodicity bands and 5 spectrum bins per frame, all at 1 ms.
stf::File analysis(int f0Frames, int specFrames, double base = 1.0) {
    // The chunk order matters: a test below removes the aperiodicity as the second chunk and the
    // spectrogram as the last.
    stf::File f;
    f.chunks.push_back(stf::f0Chunk(std::vector<double>(f0Frames, 220.0)));
    f.chunks.push_back(stf::dataChunk("AP  ", rampRows(f0Frames, 3, base)));
    // The offset of 100 keeps spectrum values apart from aperiodicity values, so mixed-up rows
    // would not compare equal.
    f.chunks.push_back(stf::dataChunk(stf::kSpectrogramId, rampRows(specFrames, 5, base + 100.0)));
    return f;
}

// Copies the row out, so it can be compared by value and outlives the next fetch into the buffer.
std::vector<double> apRow(const FrameBuffer& b) {
    return std::vector<double>(b.aperiodicity.get(), b.aperiodicity.get() + b.aperiodicityLength);
}

std::vector<double> specRow(const FrameBuffer& b) {
    return std::vector<double>(b.spectrum.get(), b.spectrum.get() + b.spectrumLength);
}

// The order of the members matters: job is initialised from config, and the cache, which is given
// the address of job, is destroyed before both.
struct CacheTest : ::testing::Test {
    TempDir dir;
    Config config;
    StraightConfig* job = config.get();  // the job's config pointer
    AnalysisCache cache;
    PrinterCapture out;
};

TEST_F(CacheTest, LoadsOnceAndServesFramesAtTheirOwnLengths) {
    dir.write("ka.stf", analysis(4, 4));
    cache.configure(dir.path("") + "/", &job);
    FrameBuffer b;
    ASSERT_TRUE(cache.fetchFrame(b, "ka", 2));
    EXPECT_EQ(apRow(b), rampRows(4, 3)[2]);
    EXPECT_EQ(specRow(b), rampRows(4, 5, 101.0)[2]);
    // Held now: later requests do not go back to the file.
    std::filesystem::remove(dir.path("ka.stf"));
    // The file is gone by now, so a count of 4 can only come from memory.
    EXPECT_EQ(cache.analysisFrameCount("ka"), 4);
    ASSERT_TRUE(cache.fetchFrame(b, "ka", 3));
    EXPECT_EQ(apRow(b), rampRows(4, 3)[3]);
    // Released: the next request tries the file again.
    cache.release("ka");
    // Releasing a lyric that is not held is allowed.
    cache.release("never held");
    EXPECT_EQ(cache.analysisFrameCount("ka"), -1);
    EXPECT_EQ(out.text().find("Cannot open file: " + dir.path("") + "/ka.stf\n") != std::string::npos, true);
}

TEST_F(CacheTest, PathIsDirectoryLyricAndExtensionConcatenated) {
    // No separator is added: the directory text is a plain prefix.
    const std::string prefix = dir.path("") + "/C:\\vb\\";
    // On a POSIX file system the backslashes are ordinary characters of the file name, so no
    // subdirectory is needed.
    dir.write("C:\\vb\\\xe3\x81\x82.stf", analysis(2, 2));
    // An empty lyric leaves just the prefix and the extension. The different frame counts tell
    // which of the two files was opened.
    dir.write("C:\\vb\\.stf", analysis(3, 3));
    cache.configure(prefix, &job);
    EXPECT_EQ(cache.analysisFrameCount("\xe3\x81\x82"), 2);
    EXPECT_EQ(cache.analysisFrameCount(""), 3);
}

TEST_F(CacheTest, UnloadableLyricStaysHeldUntilReleased) {
    const std::string prefix = dir.path("") + "/";
    cache.configure(prefix, &job);
    const std::string message = "Cannot open file: " + prefix + "a.stf\n";
    FrameBuffer b;
    EXPECT_EQ(cache.analysisFrameCount("a"), -1);
    EXPECT_FALSE(cache.fetchFrame(b, "a", 0));
    EXPECT_EQ(cache.analysisFrameCount("a"), -1);
    // Three requests produced one message: the failed load is remembered and not tried again until
    // the release below.
    EXPECT_EQ(out.text(), message);
    cache.release("a");
    EXPECT_EQ(cache.analysisFrameCount("a"), -1);
    EXPECT_EQ(out.text(), message + message);
}

TEST_F(CacheTest, FetchesOutsideTheAnalysisLeaveTheBufferAlone) {
    // 3 F0 frames against 5 spectrogram frames; another file lacks its "AP  ".
    dir.write("long.stf", analysis(3, 5));
    stf::File noAp = analysis(3, 3);
    noAp.chunks.erase(noAp.chunks.begin() + 1);
    dir.write("noap.stf", noAp);
    stf::File noSpectrogram = analysis(3, 3);
    noSpectrogram.chunks.pop_back();
    dir.write("nospectrogram.stf", noSpectrogram);
    cache.configure(dir.path("") + "/", &job);

    FrameBuffer b;
    const std::vector<double> ap = {7.0}, spectrum = {8.0, 9.0};
    // Puts recognisable values in the buffer, so any write by a refused fetch shows up at the end.
    ASSERT_TRUE(b.assign(1, ap.data(), spectrum.data(), 2));
    // The count follows the spectrogram's 5 frames, but only frames 0 to 2 also have an
    // aperiodicity row. Frames 3 and 4 are therefore counted and still refused.
    EXPECT_EQ(cache.analysisFrameCount("long"), 5);
    for (int index : {-1, 3, 4, 5}) EXPECT_FALSE(cache.fetchFrame(b, "long", index)) << index;
    EXPECT_FALSE(cache.fetchFrame(b, "noap", 0));
    EXPECT_EQ(cache.analysisFrameCount("nospectrogram"), -1);
    EXPECT_FALSE(cache.fetchFrame(b, "nospectrogram", 0));
    EXPECT_EQ(apRow(b), ap);
    EXPECT_EQ(specRow(b), spectrum);
    // The last complete frame is still served after the refusals.
    EXPECT_TRUE(cache.fetchFrame(b, "long", 2));
}

TEST_F(CacheTest, ConfigIsReadThroughTheJobsPointer) {
    dir.write("ka.stf", analysis(2, 2));
    StraightConfig* none = nullptr;
    FrameBuffer b;
    // Without any config access nothing is loaded.
    EXPECT_FALSE(cache.fetchFrame(b, "ka", 0));
    // The job's pointer is read at the load, not at configure.
    cache.configure(dir.path("") + "/", &none);
    // The cache was given the address of this pointer, so the new value reaches it without another
    // configure.
    none = job;
    EXPECT_TRUE(cache.fetchFrame(b, "ka", 1));
    EXPECT_EQ(config.params().fftLength, 1024);
    EXPECT_EQ(job->params.samplingFrequency, 44100.0);  // the writer's default header
}

}  // namespace
