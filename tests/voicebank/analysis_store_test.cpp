#include "voicebank/analysis_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "signal/thread_pool.h"
#include "tests/straight/stf_test_support.h"

namespace {

using stftest::Config;
using stftest::PrinterCapture;
using stftest::rampRows;
using stftest::TempDir;

// 24-bit samples with a weight that does not divide them evenly, so that a row decoded
// any other way would differ in its last bits.
// With apShiftMs other than 1, the aperiodicity is brought to the F0 grid on loading.
stf::File analysis(int frames, double base, double apShiftMs = 1.0) {
    stf::File f;
    f.chunks.push_back(stf::f0Chunk(std::vector<double>(frames, 220.0)));
    const int apRows = static_cast<int>(frames / apShiftMs);
    f.chunks.push_back(stf::dataChunk("AP  ", rampRows(apRows, 3, base), apShiftMs, 1024, 24, 0.7));
    f.chunks.push_back(stf::dataChunk(stf::kSpectrogramId, rampRows(frames, 5, base + 100.0), 1.0, 1024, 24, 0.7));
    return f;
}

struct Row {
    std::vector<double> ap, spectrum;
    bool operator==(const Row&) const = default;
};

// Frames at both ends of the pieces the store reads again.
const int32_t kFrames[] = {0, 127, 128, 299};

struct StoreTest : ::testing::Test {
    TempDir dir;
    Config config;
    PrinterCapture quiet;
    AnalysisStore store{dir.path(""), 5, 0};  // keeps nothing beyond the current round

    bool row(int32_t h, int32_t k, Row* out) {
        FrameRows r;
        if (!store.rows(h, k, &r)) return false;
        out->ap.assign(r.ap, r.ap + r.apLength);
        out->spectrum.assign(r.spectrum, r.spectrum + r.specLength);
        return true;
    }
    std::vector<Row> rows(int32_t h) {
        std::vector<Row> out;
        for (int32_t k : kFrames) {
            Row r;
            EXPECT_TRUE(row(h, k, &r)) << "frame " << k;
            out.push_back(r);
        }
        return out;
    }
    // Lets every analysis go, then has the store bring h back.
    void letGoAndPrepare(int32_t h, ThreadPool* pool) {
        store.beginRound();
        store.trim();
        ASSERT_EQ(store.heldBytes(), 0u);
        store.beginRound();
        store.prepare({{h, 0, 299}}, pool);
        EXPECT_GT(store.heldBytes(), 0u);
    }
    // Rewrites a.stf and moves its time on, as an edit between two reads would.
    void rewrite(const stf::File& f) {
        const std::string path = dir.write("a.stf", f);
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
    }
};

TEST_F(StoreTest, RowsReadAgainEqualTheFirstDecodeOnAnyPool) {
    ThreadPool pool(3);
    struct Case {
        double apShiftMs;
        std::string lyric;
    };
    for (const Case& c : {Case{1.0, "a"}, Case{5.0, "b"}, Case{0.5, "c"}}) {
        SCOPED_TRACE(c.lyric);
        const std::string& lyric = c.lyric;
        dir.write(lyric + ".stf", analysis(300, 1.0, c.apShiftMs));
        const int32_t h = store.load(lyric, config.get());
        const std::vector<Row> first = rows(h);
        for (ThreadPool* p : {static_cast<ThreadPool*>(nullptr), &pool}) {
            letGoAndPrepare(h, p);
            EXPECT_EQ(rows(h), first);
        }
    }
}

TEST_F(StoreTest, ASpanReadsItsPiecesOnlyAndOtherFramesWhenAskedFor) {
    dir.write("a.stf", analysis(300, 1.0));
    const int32_t h = store.load("a", config.get());
    const std::vector<Row> first = rows(h);
    store.beginRound();
    store.trim();
    ASSERT_EQ(store.heldBytes(), 0u);
    store.beginRound();
    store.prepare({{h, 130, 140}}, nullptr);
    const size_t piece = store.heldBytes();
    EXPECT_GT(piece, 0u);
    EXPECT_LT(piece, 300 * (3 + 5) * sizeof(double));
    Row r;
    ASSERT_TRUE(row(h, 128, &r));  // in the piece read
    EXPECT_EQ(r, first[2]);
    EXPECT_EQ(store.heldBytes(), piece);
    EXPECT_EQ(rows(h), first);  // the other pieces are read as they are asked for
    EXPECT_EQ(store.heldBytes(), 3 * piece);
    // A later round keeps this round's pieces only while they fit the budget (none here).
    store.beginRound();
    store.trim();
    EXPECT_EQ(store.heldBytes(), 0u);
}

TEST_F(StoreTest, AFileChangedSinceTheFirstLoadIsDecodedWholeAgain) {
    dir.write("a.stf", analysis(300, 1.0));
    const int32_t h = store.load("a", config.get());
    const Row before = rows(h)[2];  // frame 128
    // Same shape, other values: the new file's rows.
    rewrite(analysis(300, 2.0));
    letGoAndPrepare(h, nullptr);
    AnalysisStore fresh(dir.path(""), 5, 0);
    Config freshConfig;
    const int32_t hf = fresh.load("a", freshConfig.get());
    FrameRows expected, changed;
    ASSERT_TRUE(fresh.rows(hf, 128, &expected));
    ASSERT_TRUE(store.rows(h, 128, &changed));
    EXPECT_EQ(std::vector<double>(changed.ap, changed.ap + changed.apLength),
              std::vector<double>(expected.ap, expected.ap + expected.apLength));
    EXPECT_NE(std::vector<double>(changed.ap, changed.ap + changed.apLength), before.ap);
    // Fewer frames: the frames the first load could read are no longer given.
    rewrite(analysis(200, 1.0));
    store.beginRound();
    store.trim();
    Row gone;
    EXPECT_FALSE(row(h, 128, &gone));
}

}  // namespace
