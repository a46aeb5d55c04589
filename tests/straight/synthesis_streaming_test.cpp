// The synthesis over a row source in blocks and on several threads gives the samples, the
// progress reports and the generator state of one block on one thread, bit for bit.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "signal/matrix.h"
#include "signal/random.h"
#include "signal/thread_pool.h"
#include "signal/vector.h"
#include "straight/row_source.h"
#include "straight/synthesis.h"
#include "tests/straight/stf_test_support.h"

namespace {

constexpr double kFs = 44100.0;
constexpr long kFrames = 700;

// Sets KOE_THREADS for the scope.
class Threads {
public:
    explicit Threads(int n) { setenv("KOE_THREADS", std::to_string(n).c_str(), 1); }
    ~Threads() { unsetenv("KOE_THREADS"); }
};

// 0.7 s: an unvoiced start, voiced stretches with vibrato and a glide, short unvoiced gaps
// (voicing onsets), a few frames that are neither; every row differs, and the aperiodicity
// lets noise into the pulses, so a wrong row or a wrong draw changes samples.
struct Song {
    Song() {
        for (long k = 0; k < kFrames; ++k) {
            double f = 0.0;
            if (k >= 40 && k < 260) f = 440.0 * (1.0 + 0.03 * std::sin(k * 0.035));
            if (k >= 275 && k < 480) f = 300.0 + 1.5 * (k - 275);
            if (k >= 480 && k < 484) f = -1.0;
            if (k >= 500 && k < 690) f = k % 97 < 6 ? 0.0 : 700.0;
            f0->data[k] = f;
            for (long c = 0; c < 513; ++c) {
                const double hz = c * kFs / 1024.0;
                specgram->data[k][c] = 0.01 + std::exp(-std::pow((hz - 600.0 - k) / 300.0, 2)) +
                                       0.2 * std::exp(-std::pow((hz - 2500.0) / 500.0, 2));
                ap->data[k][c] = -30.0 + 25.0 * c / 512.0 - (k % 3);
            }
        }
    }
    ~Song() {
        xdvfree(f0);
        xdmfree(specgram);
        xdmfree(ap);
    }
    DoubleVector* f0 = xdvalloc(kFrames);
    DoubleMatrix* specgram = xdmalloc(kFrames, 513);
    DoubleMatrix* ap = xdmalloc(kFrames, 513);
};

// A source over the song's matrices that logs its requests and can fail one. Stepped, it
// makes each block beside the synthesis on a pool of its own: it copies the rows, one piece
// per frame, into two buffers used in turn, so a row read after its block's time has passed
// reads another frame's values. Made, it fills no slots: each pulse or burst makes its
// row through make into its thread's own buffer, and a make for a block other than the
// last one fetched or ended is counted as misplaced.
struct LoggingSource {
    SynthMatrixRows matrices;
    SynthRowSource inner;
    std::vector<std::pair<int32_t, int32_t>> requests;
    long failAt = -1;  // request index that fails
    bool nullSlot = false;
    // Rows the block does not flag as read point at NaN rows instead.
    bool poisonUnread = false;
    std::vector<double> nanRow = std::vector<double>(513, std::nan(""));
    long read = 0, unread = 0;
    std::unique_ptr<ThreadPool> pool;
    std::vector<double> buffers[2];
    int next = 0;
    int32_t first = 0;
    bool made = false;
    int32_t current = -1;  // first frame of the block the events may make rows of
    std::atomic<long> misplaced{0};
    std::vector<double> own = std::vector<double>(16 * 2 * 513);  // per thread

    SynthRowSource source(const Song& song, int32_t blockFrames, int steppedThreads = 0) {
        EXPECT_EQ(straightRowSourceFromMatrices(&inner, &matrices, song.specgram, song.ap), 1);
        SynthRowSource s = inner;
        s.blockFrames = blockFrames;
        s.fetch = fetch;
        s.userData = this;
        if (made) s.make = make;
        if (steppedThreads > 0) {
            pool = std::make_unique<ThreadPool>(steppedThreads);
            const size_t frames = static_cast<size_t>(blockFrames > 0 ? blockFrames : kDefaultRowBlockFrames);
            for (std::vector<double>& b : buffers) b.assign(frames * 2 * 513, 0.0);
            s.pool = pool.get();
            s.start = start;
            s.piece = piece;
            s.end = end;
        }
        return s;
    }
    bool log(const SynthRowBlock* block) {
        requests.emplace_back(block->first, block->count);
        return static_cast<long>(requests.size()) - 1 != failAt;
    }
    static int fetch(SynthRowBlock* block, void* self) {
        auto* me = static_cast<LoggingSource*>(self);
        if (!me->log(block)) return 0;
        if (me->made) {
            me->current = block->first;
            return 1;
        }
        const int ok = me->inner.fetch(block, me->inner.userData);
        if (me->nullSlot) block->aperiodicity[block->count - 1] = nullptr;
        me->poison(block);
        return ok;
    }
    void poison(SynthRowBlock* block) {
        for (int32_t i = 0; poisonUnread && i < block->count; ++i) {
            if (block->wanted != nullptr && block->wanted[i] != 0) {
                ++read;
                continue;
            }
            ++unread;
            block->spectrum[i] = block->aperiodicity[i] = nanRow.data();
        }
    }
    static long start(const SynthRowBlock* block, void* self) {
        auto* me = static_cast<LoggingSource*>(self);
        if (!me->log(block)) return -1;
        me->first = block->first;
        return block->count;
    }
    static void piece(long i, int, void* self) {
        auto* me = static_cast<LoggingSource*>(self);
        if (me->made) return;
        double* row = me->buffers[me->next].data() + i * 2 * 513;
        std::memcpy(row, me->matrices.specgram->data[me->first + i], 513 * sizeof(double));
        std::memcpy(row + 513, me->matrices.ap->data[me->first + i], 513 * sizeof(double));
    }
    static int end(SynthRowBlock* block, void* self) {
        auto* me = static_cast<LoggingSource*>(self);
        if (me->made) {
            me->current = block->first;
            return 1;
        }
        for (int32_t i = 0; i < block->count; ++i) {
            block->spectrum[i] = me->buffers[me->next].data() + i * 2 * 513;
            block->aperiodicity[i] = block->spectrum[i] + 513;
        }
        if (me->nullSlot) block->aperiodicity[block->count - 1] = nullptr;
        me->poison(block);
        me->next = 1 - me->next;
        return 1;
    }
    static void make(const SynthRowBlock* block, int32_t i, int thread, const double** ap, const double** spectrum,
                     void* self) {
        auto* me = static_cast<LoggingSource*>(self);
        if (block->first != me->current || block->wanted != nullptr) ++me->misplaced;
        double* row = me->own.data() + static_cast<size_t>(thread) * 2 * 513;
        std::memcpy(row, me->matrices.specgram->data[block->first + i], 513 * sizeof(double));
        std::memcpy(row + 513, me->matrices.ap->data[block->first + i], 513 * sizeof(double));
        *spectrum = row;
        *ap = row + 513;
    }
};

struct Rendered {
    std::vector<double> samples;
    std::vector<int> reports;
    uint32_t generator = 0;
};

int record(int32_t, int32_t percent, void* self) {
    static_cast<std::vector<int>*>(self)->push_back(percent);
    return 0;
}

struct Settings {
    const char* name;
    int legacyMode = 0, gdsdFromPeriod = 0, randomGroupDelay = 1, zeroPhase = 0;
    double pitchScale = 0.5, timeScale = 1.0, fs = kFs;
};

// Collects a streamed synthesis's samples; refuses the call numbered failAt (from 0).
struct Collector {
    std::vector<double> samples;
    int calls = 0;
    int failAt = -1;
    static int write(const double* x, long count, void* self) {
        auto* me = static_cast<Collector*>(self);
        if (count < 1 || me->calls++ == me->failAt) return 0;
        me->samples.insert(me->samples.end(), x, x + count);
        return 1;
    }
};

// stepped: the source makes its blocks in steps on the synthesis's pool. sink: the samples
// go to it (its stretch as set) instead of into a vector.
Rendered render(const Song& song, const Settings& s, int32_t blockFrames, int threads,
        LoggingSource* logging = nullptr, bool stepped = false, Collector* sink = nullptr, long stretch = 0) {
    Threads scope(threads);
    LoggingSource local;
    LoggingSource& source = logging != nullptr ? *logging : local;
    const SynthRowSource rows = source.source(song, blockFrames, stepped ? threads : 0);
    Rendered r;
    randomSeed(777);
    if (sink != nullptr) {
        const SynthSampleSink to{Collector::write, sink, stretch};
        const long n = xstraightSynthRowsToSink(&rows, song.f0, &to, s.pitchScale, 1.0, s.timeScale, 70.0, 0.5,
                                                4000.0, 0.2, 1.0, s.fs, 1, s.zeroPhase, s.randomGroupDelay,
                                                s.gdsdFromPeriod, s.legacyMode, record, &r.reports);
        r.generator = randomCurrentState();
        if (n >= 0) {
            EXPECT_EQ(n, static_cast<long>(sink->samples.size()));
            r.samples = sink->samples;
        }
        return r;
    }
    DoubleVector* y = xstraightSynthRows(&rows, song.f0, s.pitchScale, 1.0, s.timeScale, 70.0, 0.5,
                                         4000.0, 0.2, 1.0, s.fs, 1, s.zeroPhase, s.randomGroupDelay,
                                         s.gdsdFromPeriod, s.legacyMode, record, &r.reports);
    r.generator = randomCurrentState();
    if (y != nullptr) r.samples.assign(y->data, y->data + y->length);
    xdvfree(y);
    return r;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(SynthesisStreaming, BlocksAndThreadsChangeNoBit) {
    Song song;
    const Settings table[] = {
        {"default"},
        {"legacy", 1},
        {"gdsd from period", 0, 1},
        {"no random group delay, zero phase", 0, 0, 0, 1},
        {"time stretched, unscaled pitch", 0, 0, 1, 0, 1.0, 1.37},
        {"22050 Hz", 0, 0, 1, 0, 0.5, 1.0, 22050.0},
    };
    struct Layout {
        int32_t blockFrames;
        int threads;
        bool stepped;
        bool made = false;  // the events make their rows
    };
    const Layout layouts[] = {{1, 1, false},       {1, 3, false},        {37, 2, false},      {256, 8, false},
                              {0, 5, false},       {1, 3, true},         {37, 2, true},       {100, 6, true},
                              {256, 8, true},      {1, 1, false, true},  {37, 3, false, true}, {1, 3, true, true},
                              {37, 2, true, true}, {256, 8, true, true}};
    for (const Settings& s : table) {
        SCOPED_TRACE(s.name);
        // One block on one thread adds every pulse and then every burst, one at a time.
        const Rendered reference = render(song, s, kFrames, 1);
        ASSERT_GT(reference.samples.size(), 10000u);
        for (const Layout& l : layouts) {
            SCOPED_TRACE("block " + std::to_string(l.blockFrames) + ", threads " +
                         std::to_string(l.threads) + (l.stepped ? ", stepped" : "") + (l.made ? ", made" : ""));
            LoggingSource source;
            source.made = l.made;
            const Rendered r = render(song, s, l.blockFrames, l.threads, &source, l.stepped);
            EXPECT_EQ(source.misplaced, 0);
            EXPECT_TRUE(sameBits(r.samples, reference.samples));
            EXPECT_EQ(r.reports, reference.reports);
            EXPECT_EQ(r.generator, reference.generator);
            // Handed on as they are finished: after every loop over the pool, or in
            // stretches of a few hundred samples.
            for (const long stretch : {1L, 777L}) {
                SCOPED_TRACE("to a sink, stretch " + std::to_string(stretch));
                LoggingSource again;
                again.made = l.made;
                Collector sink;
                const Rendered t = render(song, s, l.blockFrames, l.threads, &again, l.stepped, &sink, stretch);
                EXPECT_TRUE(sameBits(t.samples, reference.samples));
                EXPECT_EQ(t.reports, reference.reports);
                EXPECT_EQ(t.generator, reference.generator);
                if (stretch == 1 && l.blockFrames == 37) {
                    EXPECT_GT(sink.calls, 10);
                }
            }
        }
    }
}

// A pool that could start only some of its threads (or none) gives the same bits.
TEST(SynthesisStreaming, RefusedThreadsChangeNoBit) {
    Song song;
    const Settings s{"default"};
    const Rendered reference = render(song, s, kFrames, 1);
    for (int starts : {1, 0}) {
        SCOPED_TRACE(starts);
        ThreadPool::failStartsAfterForTesting(starts);
        const Rendered r = render(song, s, 37, 6);
        ThreadPool::failStartsAfterForTesting(-1);
        EXPECT_TRUE(sameBits(r.samples, reference.samples));
        EXPECT_EQ(r.reports, reference.reports);
        EXPECT_EQ(r.generator, reference.generator);
    }
}

// The rows a block does not flag are not read: NaN rows in their place change no bit, in
// every mode of the walks.
TEST(SynthesisStreaming, RowsNotFlaggedAsReadAreNotRead) {
    Song song;
    const Settings table[] = {
        {"default"},
        {"legacy", 1},
        {"time stretched, unscaled pitch", 0, 0, 1, 0, 1.0, 1.37},
        {"22050 Hz", 0, 0, 1, 0, 0.5, 1.0, 22050.0},
    };
    for (const Settings& s : table) {
        SCOPED_TRACE(s.name);
        const Rendered reference = render(song, s, kFrames, 1);
        for (const int32_t blockFrames : {1, 64}) {
            for (bool stepped : {false, true}) {
                LoggingSource source;
                source.poisonUnread = true;
                const Rendered r = render(song, s, blockFrames, 3, &source, stepped);
                EXPECT_TRUE(sameBits(r.samples, reference.samples))
                    << "blocks of " << blockFrames << (stepped ? ", stepped" : "");
                EXPECT_GT(source.read, 0);
                EXPECT_GT(source.unread, 0);
            }
        }
    }
}

TEST(SynthesisStreaming, MatricesGiveTheSameAsTheirSource) {
    Song song;
    const Rendered streamed = render(song, Settings{"default"}, 64, 4);
    Threads scope(3);
    randomSeed(777);
    std::vector<int> reports;
    DoubleVector* y = xstraightSynthTB07ca(song.specgram, song.f0, song.ap, nullptr, 0.5, 1.0, 1.0,
                                           70.0, 0.5, 4000.0, 0.2, 1.0, kFs, 1, 0, 1, 0, 0, record,
                                           &reports);
    ASSERT_NE(y, nullptr);
    EXPECT_TRUE(sameBits(std::vector<double>(y->data, y->data + y->length), streamed.samples));
    EXPECT_EQ(reports, streamed.reports);
    EXPECT_EQ(randomCurrentState(), streamed.generator);
    xdvfree(y);
}

TEST(SynthesisStreaming, AsksForEveryBlockOnceInOrder) {
    Song song;
    for (bool stepped : {false, true}) {
        SCOPED_TRACE(stepped ? "stepped" : "fetched");
        LoggingSource source;
        render(song, Settings{"default"}, 300, 2, &source, stepped);
        const std::vector<std::pair<int32_t, int32_t>> expected{{0, 300}, {300, 300}, {600, 100}};
        EXPECT_EQ(source.requests, expected);
    }
}

TEST(SynthesisStreaming, AFailingSourceFailsTheSynthesis) {
    Song song;
    for (bool stepped : {false, true}) {
        for (bool nullSlot : {false, true}) {
            SCOPED_TRACE(std::string(stepped ? "stepped, " : "fetched, ") + (nullSlot ? "null slot" : "source fails"));
            LoggingSource source;
            source.failAt = nullSlot ? -1 : 1;
            source.nullSlot = nullSlot;
            stftest::PrinterCapture capture;
            const Rendered r = render(song, Settings{"default"}, 200, 3, &source, stepped);
            EXPECT_TRUE(r.samples.empty());
            EXPECT_EQ(capture.text(), "straight synthesis: cannot read the frames\n");
            EXPECT_EQ(source.requests.size(), nullSlot ? 1u : 2u) << "no request after the failure";
            ASSERT_GE(r.reports.size(), 3u);
            EXPECT_NE(r.reports.back(), 100) << "no final report";
        }
    }
}

// A sink that refuses samples fails the synthesis: a message, no final report.
TEST(SynthesisStreaming, ASinkThatRefusesFailsTheSynthesis) {
    Song song;
    for (const int failAt : {0, 3}) {
        SCOPED_TRACE("refuses call " + std::to_string(failAt));
        Collector sink;
        sink.failAt = failAt;
        stftest::PrinterCapture capture;
        const Rendered r = render(song, Settings{"default"}, 64, 3, nullptr, false, &sink, 100);
        EXPECT_TRUE(r.samples.empty());
        EXPECT_EQ(capture.text(), "straight synthesis: cannot keep the samples\n");
        EXPECT_EQ(sink.calls, failAt + 1) << "no samples after the refusal";
        ASSERT_FALSE(r.reports.empty());
        EXPECT_NE(r.reports.back(), 100);
    }
}

}  // namespace
