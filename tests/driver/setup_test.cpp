/*
 * Exercises setUpEngine on a missing and on a readable sequence file, then the destruction of
 * RenderJob at several stages of completion. The first two tests read the results straight from
 * the job's fields, since setUpEngine fills the job in place and returns only success or failure.
 * The last bypasses setUpEngine and creates the records by hand, in dependency order: parameters,
 * then config, then the records that take the config. It has few assertions of its own, because
 * the job's destruction at the end of each pass is what it tests.
 */
#include "driver/setup.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "driver/progress.h"
#include "driver/render_job.h"
#include "straight/records.h"

namespace {

TEST(SetUpEngine, CreatesRecordsAndRegistersProgressEvenWhenReadingFails) {
    RenderJob job;
    EXPECT_EQ(job.config, nullptr);
    EXPECT_EQ(job.synth, nullptr);

    testing::internal::CaptureStdout();
    const bool ok = setUpEngine(job, "no-such-dir/missing-sequence.txt");
    testing::internal::GetCapturedStdout();  // the reader's own message
    EXPECT_FALSE(ok);

    EXPECT_EQ(job.configParams.paramsVersion, kParamsVersion);
    EXPECT_EQ(job.configParams.engineVersionId, kEngine2000);
    EXPECT_EQ(job.configParams.samplingFrequency, 44100.0);
    EXPECT_EQ(job.configParams.f0Ceiling, 1000.0);
    EXPECT_EQ(job.configParams.frameShiftMs, 1.0);
    EXPECT_EQ(job.configParams.fftLength, 1024);

    // These are assertions rather than expectations because the lines below dereference the
    // records.
    ASSERT_NE(job.config, nullptr);
    ASSERT_NE(job.source, nullptr);
    ASSERT_NE(job.specgram, nullptr);
    ASSERT_NE(job.synth, nullptr);
    EXPECT_EQ(job.config->params.samplingFrequency, 44100.0);
    EXPECT_EQ(job.source->config, job.config);
    EXPECT_EQ(job.source->params.engineVersionId, kEngine2000);
    EXPECT_EQ(job.source->apShiftMs, 5.0);
    EXPECT_EQ(job.synth->params.engineVersionId, kEngine2000);
    EXPECT_EQ(job.analysisDir, job.voicebankDir);

    // The registered callback prints synthesis progress through the engine's dispatch.
    EXPECT_EQ(job.config->callbackMask, kProgressAllKinds);
    EXPECT_EQ(job.config->userData, nullptr);
    FILE* f = std::tmpfile();
    FILE* previous = setProgressStream(f);
    EXPECT_EQ(straightCallbackDispatch(kProgressSynthesis, 100, job.config), 1);
    // Kind 128 is accepted with 1 as well but prints nothing: the text compared below holds only
    // the synthesis line.
    EXPECT_EQ(straightCallbackDispatch(128, 100, job.config), 1);
    // Restored before f is closed, so later progress output can't reach a closed stream.
    setProgressStream(previous);
    std::rewind(f);
    char buf[64] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), "STRAIGHT synthesis: 100 %\r\n");
}

TEST(SetUpEngine, ReadsTheSequenceAndKeepsTheVoicebankDirectory) {
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("koe_setup_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Joining an empty name adds the trailing separator, which the song's oto.ini path needs and
    // voicebankDir is expected to keep.
    const std::string bank = (dir / "").string();
    // Each temporary stream closes at the end of its statement, so both files are complete before
    // setUpEngine reads them.
    std::ofstream(dir / "oto.ini") << "a.wav=a,0,100,0,50,10\n";
    std::ofstream(dir / "song.txt") << "[Tempo]\n120\n[oto.ini]\n" << bank << "oto.ini\n"
                                    << "[EventList]\n0=ID#0000\n480=EOS\n"
                                    << "[ID#0000]\nLength=480\nLyric=a\nNote#=60\nDynamics=64\n";
    {
        RenderJob job;
        testing::internal::CaptureStdout();
        const bool ok = setUpEngine(job, (dir / "song.txt").string());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ok) << out;
        EXPECT_EQ(job.voicebankDir, bank);
        EXPECT_EQ(job.analysisDir, bank);
        EXPECT_GT(job.lastFrame, 0);
        EXPECT_EQ(job.tempo, 120.0);
    }
    fs::remove_all(dir);
}

TEST(RenderJob, TearDownFreesWhateverWasCreated) {
    // Partial set-ups, as left by a creation that failed part way; the sanitizer build
    // reports any record that is leaked or freed twice.
    for (int created = 0; created <= 4; ++created) {
        // For example, at 2 the job holds a config and a source with ten-frame F0 and aperiodicity
        // buffers, while specgram and synth were never created.
        SCOPED_TRACE(created);
        RenderJob job;
        ASSERT_EQ(straightInitConfigParams(&job.configParams, kParamsVersion, kEngine2000), 1);
        if (created >= 1) job.config = straightConfigInitialize(&job.configParams);
        if (created >= 2) job.source = straightSourceInitialize(job.config, nullptr);
        if (created >= 3) job.specgram = straightSpecgramInitialize(job.config, nullptr);
        if (created >= 4) job.synth = straightSynthInitialize(job.config, nullptr);
        if (created >= 2) {
            ASSERT_EQ(straightSourceAllocF0(job.config, job.source, 10), 1);
            ASSERT_EQ(straightSourceAllocAp(job.config, job.source, 10), 1);
        }
        if (created >= 3) {
            ASSERT_EQ(straightSpecgramAlloc(job.config, job.specgram, 10), 1);
        }
    }
}

}  // namespace
