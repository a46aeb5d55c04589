/*
 * Exercises the parameter blocks, the config, source, specgram and synth records, the callback
 * dispatch and the audio file writer, checking both the results and what a refused call leaves
 * untouched. A test fills a parameter block with an init function, creates a config from it and
 * creates the other records against that config. Later calls read the config's current fields, so
 * tests change config->params between calls to steer matrix sizes and the sample rate. Records are
 * freed before the config they were made from. Where exact messages matter, the printers are
 * redirected to a temporary file.
 */
#include "straight/records.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "signal/printer.h"
#include "signal/vector.h"

namespace {

// The config every test starts from: engine 2000 with the library defaults.
struct ConfigFixture : ::testing::Test {
    // A failed assertion here skips the test body, but TearDown still runs; config is then null,
    // which straightConfigFree answers with 0.
    void SetUp() override {
        ASSERT_EQ(straightInitConfigParams(&params, kParamsVersion, kEngine2000), 1);
        config = straightConfigInitialize(&params);
        ASSERT_NE(config, nullptr);
    }
    void TearDown() override { straightConfigFree(config); }

    // The config holds its own copy, so changing this block after SetUp has no effect on it; tests
    // that need other settings write to config->params.
    StraightConfigParams params;
    StraightConfig* config = nullptr;
};

// Collects what the engine's printers write while it is alive.
class PrinterCapture {
public:
    // The call returns the stream that was active before, which is kept so that the destructor can
    // reinstate it.
    PrinterCapture() : file_(std::tmpfile()) { previous_ = spSetPrinterStream(file_); }
    ~PrinterCapture() {
        // The old stream goes back first, so the printers are never left pointing at a closed
        // file.
        spSetPrinterStream(previous_);
        std::fclose(file_);
    }
    // Returns everything written since construction, not just what is new since the last call.
    // Reading on to end of file leaves the position at the end and lets the stream switch back to
    // writing, so the capture can continue afterwards.
    std::string text() {
        std::fflush(file_);
        std::rewind(file_);
        std::string s;
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) s.append(buf, n);
        return s;
    }

private:
    FILE* file_;
    FILE* previous_;
};

TEST(ParameterBlocks, ConfigDefaultsAndVersionRules) {
    StraightConfigParams p;
    // A known non-zero pattern makes a stray write visible, even one that only stores zeros.
    std::memset(&p, 0x5a, sizeof p);
    const StraightConfigParams before = p;
    // A refused call leaves every byte as it was.
    EXPECT_EQ(straightInitConfigParams(&p, 1001, kEngine2000), 0);
    EXPECT_EQ(straightInitConfigParams(&p, -1, kEngine2000), 0);
    EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0);
    EXPECT_EQ(straightInitConfigParams(nullptr, kParamsVersion, kEngine2000), 0);

    // Any engine id is accepted for the config block; version 0 is a valid layout.
    ASSERT_EQ(straightInitConfigParams(&p, 0, 1234), 1);
    // The version is stored as passed, not replaced by kParamsVersion.
    EXPECT_EQ(p.paramsVersion, 0);
    EXPECT_EQ(p.engineVersionId, 1234);
    EXPECT_EQ(p.samplingFrequency, 8000.0);
    EXPECT_EQ(p.frameShiftMs, 1.0);
    EXPECT_EQ(p.f0Floor, 40.0);
    EXPECT_EQ(p.f0ShiftMs, 1.0);
    EXPECT_EQ(p.f0FloorRefine, 40.0);
    EXPECT_EQ(p.f0Ceiling, 800.0);
    EXPECT_EQ(p.fftLength, 1024);
    EXPECT_EQ(p.reserved, 0);
}

TEST(ParameterBlocks, SourceAndSpecgramAcceptOnlyKnownEngines) {
    struct Case {
        int32_t version, engine;
        int expected;
    };
    // Version and engine are judged independently: 1001 and -1 fail with a known engine, while
    // 1234 and 0 fail with a good version. The config and synth blocks differ here, as they take
    // 1234.
    const Case cases[] = {{1000, 1008, 1}, {1000, 2000, 1}, {1000, 3000, 1}, {1000, 1234, 0},
                          {1000, 0, 0},    {1001, 2000, 0}, {-1, 2000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " engine " << c.engine);
        StraightSourceParams sp;
        StraightSpecgramParams gp;
        std::memset(&sp, 0x5a, sizeof sp);
        std::memset(&gp, 0x5a, sizeof gp);
        const StraightSourceParams spBefore = sp;
        const StraightSpecgramParams gpBefore = gp;
        EXPECT_EQ(straightInitSourceParams(&sp, c.version, c.engine), c.expected);
        EXPECT_EQ(straightInitSpecgramParams(&gp, c.version, c.engine), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(std::memcmp(&sp, &spBefore, sizeof sp), 0);
            EXPECT_EQ(std::memcmp(&gp, &gpBefore, sizeof gp), 0);
        } else {
            // Each block is checked for a different header field, the source for its engine and
            // the specgram for its version.
            EXPECT_EQ(sp.engineVersionId, c.engine);
            EXPECT_EQ(gp.paramsVersion, c.version);
        }
    }
}

TEST(ParameterBlocks, DefaultsPerEngine) {
    StraightSourceParams sp;
    ASSERT_EQ(straightInitSourceParams(&sp, kParamsVersion, kEngine2000), 1);
    for (int32_t w : sp.words) EXPECT_EQ(w, 0);
    // The same block is initialised again without clearing, so the 3000 defaults have to overwrite
    // what the 2000 call left.
    ASSERT_EQ(straightInitSourceParams(&sp, kParamsVersion, kEngine3000), 1);
    EXPECT_EQ(sp.short3000.a, 2);
    EXPECT_EQ(sp.short3000.b, 4);
    EXPECT_EQ(sp.short3000.c, 3);
    EXPECT_EQ(sp.short3000.d, 0);
    EXPECT_EQ(sp.short3000.e, 0.9);

    StraightSpecgramParams gp;
    ASSERT_EQ(straightInitSpecgramParams(&gp, kParamsVersion, kEngine1008), 1);
    EXPECT_EQ(gp.long2000.a, 0);
    EXPECT_EQ(gp.long2000.b, 0);
    // Doubles are compared exactly throughout: a default that was computed with a rounding error,
    // instead of being the nearest double to 1.4, would fail.
    EXPECT_EQ(gp.long2000.c, 1.4);
    EXPECT_EQ(gp.long2000.d, 0.6);
    EXPECT_EQ(gp.long2000.e, 0.2);
    ASSERT_EQ(straightInitSpecgramParams(&gp, kParamsVersion, kEngine3000), 1);
    EXPECT_EQ(gp.short3000.a, -0.2);
    EXPECT_EQ(gp.short3000.b, 1.2);
    EXPECT_EQ(gp.short3000.c, 0);
    EXPECT_EQ(gp.short3000.d, 0);

    StraightSynthParams yp;
    // The version is still checked for a synth block, although the next call shows that the engine
    // id is not.
    EXPECT_EQ(straightInitSynthParams(&yp, 1001, kEngine2000), 0);
    ASSERT_EQ(straightInitSynthParams(&yp, kParamsVersion, 1234), 1);
    EXPECT_EQ(yp.engineVersionId, 1234);
    EXPECT_EQ(yp.unused50, 50.0);
    EXPECT_EQ(yp.zeroPhase, 0);
    EXPECT_EQ(yp.randomGroupDelay, 1);
    EXPECT_EQ(yp.gdsd, 0.5);
    EXPECT_EQ(yp.gdbw, 70.0);
    EXPECT_EQ(yp.gdCornerFrequency, 4000.0);
    EXPECT_EQ(yp.gdsdFromPeriod, 0);
    EXPECT_EQ(yp.unusedFlag, 0);
    EXPECT_EQ(yp.gdsdPeriodRatio, 0.2);
}

// Creators answer null with null, and the free functions and straightSetCallback answer it with 0,
// so cleanup code may pass a pointer that was never filled.
TEST(Records, CreatorsRefuseNullArguments) {
    EXPECT_EQ(straightConfigInitialize(nullptr), nullptr);
    EXPECT_EQ(straightSourceInitialize(nullptr, nullptr), nullptr);
    EXPECT_EQ(straightSpecgramInitialize(nullptr, nullptr), nullptr);
    EXPECT_EQ(straightSynthInitialize(nullptr, nullptr), nullptr);
    EXPECT_EQ(straightSetCallback(nullptr, 0x55, nullptr, nullptr), 0);
    EXPECT_EQ(straightSynthFree(nullptr), 0);
    EXPECT_EQ(straightSourceFree(nullptr), 0);
    EXPECT_EQ(straightSpecgramFree(nullptr), 0);
    EXPECT_EQ(straightConfigFree(nullptr), 0);
}

TEST(Records, RecordsWithoutBlockFollowTheConfigEngine) {
    // Unknown and old engine ids get the 2000 defaults but keep their own id; 3000 keeps
    // its own defaults and takes the aperiodicity period from the config's F0 period.
    struct Case {
        int32_t engine;
        double expectedApShift;
        int32_t expectedFirstWord;  // first word after the header of the source block
    };
    // With an F0 period of 2.5 and a frame shift of 4.0, only engine 3000 gives an aperiodicity
    // period of 2.5; the others give 5.0, which is neither config value. The last column is 2 for
    // engine 3000, the same number DefaultsPerEngine finds in short3000.a.
    const Case cases[] = {{1234, 5.0, 0}, {1008, 5.0, 0}, {2000, 5.0, 0}, {3000, 2.5, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engine);
        StraightConfigParams p;
        ASSERT_EQ(straightInitConfigParams(&p, kParamsVersion, c.engine), 1);
        // Both periods default to 1.0, so distinct values are needed to tell which one a record
        // picked up.
        p.f0ShiftMs = 2.5;
        p.frameShiftMs = 4.0;
        StraightConfig* config = straightConfigInitialize(&p);
        ASSERT_NE(config, nullptr);

        StraightSource* source = straightSourceInitialize(config, nullptr);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->config, config);
        EXPECT_EQ(source->params.paramsVersion, kParamsVersion);
        EXPECT_EQ(source->params.engineVersionId, c.engine);
        EXPECT_EQ(source->params.words[0], c.expectedFirstWord);
        EXPECT_EQ(source->apShiftMs, c.expectedApShift);
        // Creating a source also writes to the config: the F0 period goes from 2.5 to 4.0. The 2.5
        // that engine 3000 keeps in apShiftMs therefore has to be read before this overwrite, and
        // a second source on the same config would start from 4.0.
        EXPECT_EQ(config->params.f0ShiftMs, 4.0);  // now the frame shift
        // Creation reserves no contour or matrix; those come from the separate alloc calls.
        EXPECT_EQ(source->f0Slots, nullptr);
        EXPECT_EQ(source->ap, nullptr);

        StraightSpecgram* specgram = straightSpecgramInitialize(config, nullptr);
        ASSERT_NE(specgram, nullptr);
        EXPECT_EQ(specgram->params.engineVersionId, c.engine);
        // The two engine families use different layouts of the block, so the member to look at
        // depends on the engine id.
        if (c.engine == kEngine3000)
            EXPECT_EQ(specgram->params.short3000.a, -0.2);
        else
            EXPECT_EQ(specgram->params.long2000.c, 1.4);

        StraightSynth* synth = straightSynthInitialize(config, nullptr);
        ASSERT_NE(synth, nullptr);
        EXPECT_EQ(synth->params.engineVersionId, c.engine);
        EXPECT_EQ(synth->params.gdbw, 70.0);
        EXPECT_EQ(synth->status, 0);
        EXPECT_EQ(synth->signal, nullptr);

        // The config goes last because the source holds a pointer to it.
        straightSynthFree(synth);
        straightSpecgramFree(specgram);
        straightSourceFree(source);
        straightConfigFree(config);
    }
}

TEST_F(ConfigFixture, FreshConfigCopiesTheBlockAndHasNoCallback) {
    // Comparing the whole block works only on a fresh config, since straightSourceInitialize later
    // changes f0ShiftMs.
    EXPECT_EQ(std::memcmp(&config->params, &params, sizeof params), 0);
    EXPECT_EQ(config->callbackMask, 0);
    EXPECT_EQ(config->callback, nullptr);
    EXPECT_EQ(config->userData, nullptr);
    // The empty vector is a real object of length 0, not a null pointer.
    ASSERT_NE(config->emptyVector, nullptr);
    EXPECT_EQ(config->emptyVector->length, 0);
}

TEST_F(ConfigFixture, ExplicitBlocksAreCopied) {
    StraightSourceParams sp;
    ASSERT_EQ(straightInitSourceParams(&sp, kParamsVersion, kEngine3000), 1);
    // The config is engine 2000 and the block engine 3000; the block's id and defaults win over
    // the config's.
    StraightSource* source = straightSourceInitialize(config, &sp);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->params.engineVersionId, kEngine3000);
    EXPECT_EQ(source->params.short3000.e, 0.9);
    EXPECT_EQ(source->apShiftMs, 1.0);  // the config's F0 period for a 3000 block

    StraightSpecgramParams gp;
    ASSERT_EQ(straightInitSpecgramParams(&gp, kParamsVersion, kEngine1008), 1);
    // The default is 0.2, so reading back 7.0 proves that the caller's block was copied and not
    // initialised again.
    gp.long2000.e = 7.0;
    StraightSpecgram* specgram = nullptr;
    {
        // Its diagnostic names the block's engine, shown only at a raised debug level.
        PrinterCapture capture;
        const int level = spGetDebugLevel();
        // The level is raised for this one call and put back before the check, so a failing
        // comparison cannot leave later tests printing diagnostics. The config's own engine is
        // 2000, so the 1008 in the expected text can only come from the block.
        spSetDebugLevel(10);
        specgram = straightSpecgramInitialize(config, &gp);
        spSetDebugLevel(level);
        EXPECT_EQ(capture.text(), "straightSpecgramInitialize: config->engineVersionId = 1008\n");
    }
    ASSERT_NE(specgram, nullptr);
    EXPECT_EQ(specgram->params.engineVersionId, kEngine1008);
    EXPECT_EQ(specgram->params.long2000.e, 7.0);

    StraightSynthParams yp;
    ASSERT_EQ(straightInitSynthParams(&yp, kParamsVersion, kEngine1008), 1);
    // Differs from the default of 0.5, which would appear if the block were ignored.
    yp.gdsd = 0.25;
    StraightSynth* synth = straightSynthInitialize(config, &yp);
    ASSERT_NE(synth, nullptr);
    EXPECT_EQ(synth->params.engineVersionId, kEngine1008);  // not replaced by the config's
    EXPECT_EQ(synth->params.gdsd, 0.25);

    straightSynthFree(synth);
    straightSpecgramFree(specgram);
    straightSourceFree(source);
}

TEST_F(ConfigFixture, SizingFollowsTheCurrentFftLength) {
    StraightSource* source = straightSourceInitialize(config, nullptr);
    StraightSpecgram* specgram = straightSpecgramInitialize(config, nullptr);
    // Until a matrix is allocated the sizes read -1, the same answer as for a null record.
    EXPECT_EQ(straightSourceGetApOrder(source), -1);
    EXPECT_EQ(straightSpecgramGetFrameCount(specgram), -1);
    EXPECT_EQ(straightSpecgramGetOrder(specgram), -1);
    EXPECT_EQ(straightSourceGetApOrder(nullptr), -1);
    EXPECT_EQ(straightSpecgramGetFrameCount(nullptr), -1);
    EXPECT_EQ(straightSpecgramGetOrder(nullptr), -1);

    // A frame count must be at least 1. A refused call allocates nothing, which the null check on
    // source->ap confirms below.
    for (int32_t frames : {0, -3}) {
        EXPECT_EQ(straightSourceAllocF0(config, source, frames), 0);
        EXPECT_EQ(straightSourceAllocAp(config, source, frames), 0);
        EXPECT_EQ(straightSpecgramAlloc(config, specgram, frames), 0);
    }
    EXPECT_EQ(straightSourceAllocAp(nullptr, source, 3), 0);
    EXPECT_EQ(straightSourceAllocAp(config, nullptr, 3), 0);
    EXPECT_EQ(source->ap, nullptr);

    ASSERT_EQ(straightSourceAllocAp(config, source, 3), 1);
    ASSERT_EQ(straightSpecgramAlloc(config, specgram, 4), 1);
    // The order is half the FFT length plus one: 1024 / 2 + 1 = 513.
    EXPECT_EQ(straightSourceGetApOrder(source), 513);
    EXPECT_EQ(straightSpecgramGetOrder(specgram), 513);
    EXPECT_EQ(straightSpecgramGetFrameCount(specgram), 4);

    // A later size replaces the matrices with the config's new FFT length (odd lengths
    // divide down).
    config->params.fftLength = 2048;
    // The length is read from the config at the time of the call, so 2048 gives 1025 columns here
    // without creating a new source.
    ASSERT_EQ(straightSourceAllocAp(config, source, 5), 1);
    EXPECT_EQ(straightSourceGetApOrder(source), 1025);
    EXPECT_EQ(source->ap->rows, 5);
    config->params.fftLength = 1023;
    ASSERT_EQ(straightSpecgramAlloc(config, specgram, 2), 1);
    // Integer division drops the half: 1023 / 2 = 511, plus one is 512.
    EXPECT_EQ(straightSpecgramGetOrder(specgram), 512);
    EXPECT_EQ(straightSpecgramGetFrameCount(specgram), 2);

    straightSpecgramFree(specgram);
    straightSourceFree(source);
}

TEST_F(ConfigFixture, F0AccessStaysInsideTheContour) {
    StraightSource* source = straightSourceInitialize(config, nullptr);
    double f0 = -1.0;
    EXPECT_EQ(straightSourceGetF0(config, source, 0, &f0), 0);  // no contour yet
    EXPECT_EQ(straightSourceSetF0(config, source, 0, 1.0), 0);

    ASSERT_EQ(straightSourceAllocF0(config, source, 3), 1);
    ASSERT_NE(source->f0Slots, nullptr);
    // The slot table has a second entry, which allocating the contour leaves null.
    EXPECT_EQ(source->f0Slots[1], nullptr);
    // With three frames, index 2 is the last valid one.
    EXPECT_EQ(straightSourceGetF0(config, source, 2, &f0), 1);
    EXPECT_EQ(f0, 0.0);  // a new contour is zeros
    EXPECT_EQ(straightSourceSetF0(config, source, 2, 220.0), 1);
    EXPECT_EQ(straightSourceGetF0(config, source, 2, &f0), 1);
    EXPECT_EQ(f0, 220.0);

    // f0 still holds 220.0 from the last read. Resetting it to a value the contour does not
    // contain lets the check after the loop show that a failed read writes nothing to its output.
    f0 = -1.0;
    for (int32_t index : {-1, 3}) {
        EXPECT_EQ(straightSourceGetF0(config, source, index, &f0), 0);
        EXPECT_EQ(straightSourceSetF0(config, source, index, 5.0), 0);
    }
    EXPECT_EQ(f0, -1.0);
    EXPECT_EQ(straightSourceGetF0(nullptr, source, 0, &f0), 0);
    EXPECT_EQ(straightSourceGetF0(config, nullptr, 0, &f0), 0);
    EXPECT_EQ(straightSourceGetF0(config, source, 0, nullptr), 0);
    EXPECT_EQ(straightSourceSetF0(nullptr, source, 0, 1.0), 0);

    // Re-sizing replaces the contour by fresh zeros.
    ASSERT_EQ(straightSourceAllocF0(config, source, 4), 1);
    // Index 2 held 220.0 before, so a zero here shows that old values are not carried over. Index
    // 3, refused earlier, is valid now that there are four frames.
    EXPECT_EQ(straightSourceGetF0(config, source, 2, &f0), 1);
    EXPECT_EQ(f0, 0.0);
    EXPECT_EQ(straightSourceGetF0(config, source, 3, &f0), 1);
    straightSourceFree(source);
}

// Row copies of both matrices share one contract; run it on each.
struct RowAccess {
    const char* name;
    // Both records are always passed and each lambda ignores the one it does not need, which gives
    // the two matrices a single signature.
    int (*get)(StraightConfig*, StraightSource*, StraightSpecgram*, int32_t, double*, int32_t);
    int (*set)(StraightConfig*, StraightSource*, StraightSpecgram*, int32_t, const double*,
               int32_t);
};

// The lambdas capture nothing, which is what lets them convert to plain function pointers.
const RowAccess kRowAccess[] = {
    {"aperiodicity",
     [](StraightConfig* c, StraightSource* s, StraightSpecgram*, int32_t i, double* d, int32_t n) {
         return straightSourceGetApFrame(c, s, i, d, n);
     },
     [](StraightConfig* c, StraightSource* s, StraightSpecgram*, int32_t i, const double* d,
        int32_t n) { return straightSourceSetApFrame(c, s, i, d, n); }},
    {"spectrogram",
     [](StraightConfig* c, StraightSource*, StraightSpecgram* g, int32_t i, double* d, int32_t n) {
         return straightSpecgramGetFrame(c, g, i, d, n);
     },
     [](StraightConfig* c, StraightSource*, StraightSpecgram* g, int32_t i, const double* d,
        int32_t n) { return straightSpecgramSetFrame(c, g, i, d, n); }},
};

TEST_F(ConfigFixture, RowCopiesAreBoundedAndClipped) {
    config->params.fftLength = 8;  // 5 columns
    for (const RowAccess& a : kRowAccess) {
        SCOPED_TRACE(a.name);
        // New records for each accessor, so that the check for a missing matrix holds on the
        // second pass too.
        StraightSource* source = straightSourceInitialize(config, nullptr);
        StraightSpecgram* specgram = straightSpecgramInitialize(config, nullptr);
        // Eight elements against five columns: the three spare 9.0 values reveal a read that runs
        // past the row.
        std::vector<double> row(8, 9.0);
        EXPECT_EQ(a.get(config, source, specgram, 0, row.data(), 5), 0);  // no matrix yet
        ASSERT_EQ(straightSourceAllocAp(config, source, 2), 1);
        ASSERT_EQ(straightSpecgramAlloc(config, specgram, 2), 1);

        // A longer count copies exactly the row; the rest of dst stays untouched.
        const double src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        // Offers eight values to a five-column row; only the first five are taken.
        EXPECT_EQ(a.set(config, source, specgram, 1, src, 8), 1);
        EXPECT_EQ(a.get(config, source, specgram, 1, row.data(), 8), 1);
        EXPECT_EQ(row, (std::vector<double>{1, 2, 3, 4, 5, 9, 9, 9}));

        // A shorter count leaves the rest of the row as it was.
        const double two[2] = {-1, -2};
        EXPECT_EQ(a.set(config, source, specgram, 1, two, 2), 1);
        EXPECT_EQ(a.get(config, source, specgram, 1, row.data(), 5), 1);
        // The first two values are new, 3 to 5 survive from the longer write, and the 9.0 values
        // are still those row was created with.
        EXPECT_EQ(row, (std::vector<double>{-1, -2, 3, 4, 5, 9, 9, 9}));

        // Counts of 0 or less succeed and copy nothing.
        std::vector<double> untouched(8, 7.0);
        EXPECT_EQ(a.get(config, source, specgram, 1, untouched.data(), 0), 1);
        EXPECT_EQ(a.get(config, source, specgram, 1, untouched.data(), -4), 1);
        EXPECT_EQ(a.set(config, source, specgram, 1, untouched.data(), -4), 1);
        EXPECT_EQ(untouched, std::vector<double>(8, 7.0));

        // Indices outside 0 .. frames - 1 and null pointers fail.
        for (int32_t index : {-1, 2}) {
            EXPECT_EQ(a.get(config, source, specgram, index, row.data(), 5), 0);
            EXPECT_EQ(a.set(config, source, specgram, index, src, 5), 0);
        }
        EXPECT_EQ(a.get(nullptr, source, specgram, 0, row.data(), 5), 0);
        // Both records are null, so whichever one the accessor uses, it meets a null.
        EXPECT_EQ(a.get(config, nullptr, nullptr, 0, row.data(), 5), 0);
        EXPECT_EQ(a.get(config, source, specgram, 0, nullptr, 5), 0);
        EXPECT_EQ(a.set(config, source, specgram, 0, nullptr, 5), 0);

        straightSpecgramFree(specgram);
        straightSourceFree(source);
    }
}

// Holds the call count and the arguments of the last call; the zeros remain when nothing is
// delivered.
struct Delivery {
    int calls = 0;
    int32_t kind = 0, percent = 0;
    StraightConfig* config = nullptr;
};

// userData must be the Delivery given to straightSetCallback, and it has to stay alive for as long
// as events may be dispatched.
int recordDelivery(StraightConfig* config, int32_t kind, int32_t percent, void* userData) {
    auto* d = static_cast<Delivery*>(userData);
    ++d->calls;
    d->kind = kind;
    d->percent = percent;
    d->config = config;
    return 0;  // the result is ignored
}

TEST_F(ConfigFixture, DispatchHonoursMaskAndKnownKinds) {
    EXPECT_EQ(straightCallbackDispatch(64, 10, nullptr), 0);
    EXPECT_EQ(straightCallbackDispatch(64, 10, config), 0);  // no callback registered

    struct Case {
        int32_t mask, kind;
        bool delivered;
    };
    // The known kinds are the bits of 0x55, that is 64 + 16 + 4 + 1. An event passes when kind,
    // mask and 0x55 share a bit: kind 6 with mask 4 shares bit 4, whereas kind 256 with mask -1
    // shares nothing with 0x55.
    const Case cases[] = {
        {64, 64, true},   {64, 1, false},   {64, 16, false}, {0x55, 1, true},
        {0x55, 4, true},  {0x55, 16, true}, {0x55, 64, true}, {0, 64, false},
        // Kinds outside the four known bits are never delivered, whatever the mask.
        {0xff, 2, false}, {0xff, 8, false}, {0xff, 32, false}, {0xff, 128, false},
        {-1, 256, false}, {0xff, 0, false},
        // A combined kind is delivered when one known bit matches the mask.
        {4, 6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << " kind " << c.kind);
        Delivery d;
        // Registering again replaces the earlier callback and its user data, so each case counts
        // into its own Delivery.
        ASSERT_EQ(straightSetCallback(config, c.mask, recordDelivery, &d), 1);
        // The result says that a callback is registered, not that it ran: it is 1 even for events
        // the mask filters out, and 0 only in the two calls above.
        EXPECT_EQ(straightCallbackDispatch(c.kind, 42, config), 1);
        EXPECT_EQ(d.calls, c.delivered ? 1 : 0);
        if (c.delivered) {
            // The kind arrives unreduced, so a combined 6 is reported as 6 and not as the matching
            // bit 4.
            EXPECT_EQ(d.kind, c.kind);
            EXPECT_EQ(d.percent, 42);
            EXPECT_EQ(d.config, config);
        }
    }
}

TEST_F(ConfigFixture, SignalAccessAndWriting) {
    StraightSynth* synth = straightSynthInitialize(config, nullptr);
    // No real length is negative, so finding -7 afterwards shows that a failed call leaves the
    // output alone.
    int32_t length = -7;
    EXPECT_EQ(straightSynthGetSignal(nullptr, &length), nullptr);
    EXPECT_EQ(straightSynthGetSignal(synth, &length), nullptr);
    EXPECT_EQ(length, -7);

    // The process id keeps test processes that run at the same time out of each other's files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("koe_records_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string good = (dir / "out.wav").string();
    {
        PrinterCapture capture;
        EXPECT_EQ(straightWriteSynthAudioFile(config, synth, good.c_str(), "output_wav", 16), 0);
        EXPECT_EQ(capture.text(), "");  // no signal: silent failure
    }
    EXPECT_FALSE(std::filesystem::exists(good));

    // Placing a vector in the record gives the writer samples without running a synthesis; the
    // record then owns it.
    synth->signal = xdvalloc(441);
    for (long i = 0; i < 441; ++i) synth->signal->data[i] = 0.25;
    double* samples = straightSynthGetSignal(synth, &length);
    // The getter returns the record's own storage, not a copy, so samples is valid only until the
    // signal is freed.
    ASSERT_EQ(samples, synth->signal->data);
    EXPECT_EQ(length, 441);
    EXPECT_EQ(straightSynthGetSignal(synth, nullptr), samples);

    // The writer takes the rate from the config when it is called; the header read back below
    // shows 22050 instead of the default 8000.
    config->params.samplingFrequency = 22050.0;
    {
        PrinterCapture capture;
        EXPECT_EQ(straightWriteSynthAudioFile(config, synth, good.c_str(), "output_wav", 16), 1);
        EXPECT_EQ(capture.text(), "");  // the done line is a diagnostic, silent by default
        const int level = spGetDebugLevel();
        spSetDebugLevel(50);
        // The same file is written a second time. The capture returns all output so far, so the
        // single line expected below also confirms that the first write printed nothing.
        EXPECT_EQ(straightWriteSynthAudioFile(config, synth, good.c_str(), "output_wav", 16), 1);
        spSetDebugLevel(level);
        EXPECT_EQ(capture.text(),
                  "straightWriteSynthAudioFile: dvwriteaudiofile done: " + good + "\n");
    }
    // libsndfile expects the format field to be zero when a file is opened for reading.
    SF_INFO info{};
    SNDFILE* f = sf_open(good.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.samplerate, 22050);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.frames, 441);
    sf_close(f);

    const std::string missing = (dir / "no-such-dir" / "out.wav").string();
    {
        PrinterCapture capture;
        EXPECT_EQ(straightWriteSynthAudioFile(config, synth, missing.c_str(), "output_wav", 16), 0);
        EXPECT_EQ(capture.text(), "Cannot write audio file: " + missing + "\n");
    }
    {
        PrinterCapture capture;
        // An unknown writer name gives the same message as an unwritable path, and it names the
        // file, not the writer.
        EXPECT_EQ(straightWriteSynthAudioFile(config, synth, good.c_str(), "no_such_writer", 16), 0);
        EXPECT_EQ(capture.text(), "Cannot write audio file: " + good + "\n");
    }
    EXPECT_EQ(straightWriteSynthAudioFile(nullptr, synth, good.c_str(), "output_wav", 16), 0);
    EXPECT_EQ(straightWriteSynthAudioFile(config, synth, nullptr, "output_wav", 16), 0);

    // An empty signal is a failed write and leaves no file.
    const std::string empty = (dir / "empty.wav").string();
    // The old vector is freed first, because overwriting the pointer would leak it.
    xdvfree(synth->signal);
    synth->signal = xdvalloc(0);
    {
        PrinterCapture capture;
        // A zero-length signal is reported, unlike the null signal at the start of this test,
        // which fails without a message.
        EXPECT_EQ(straightWriteSynthAudioFile(config, synth, empty.c_str(), "output_wav", 16), 0);
        EXPECT_EQ(capture.text(), "Cannot write audio file: " + empty + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists(empty));

    straightSynthFree(synth);  // frees the signal too
    std::filesystem::remove_all(dir);
}

}  // namespace
