/*
 * Encodes small STF files, cuts or alters the bytes of some, loads them and compares the values,
 * the frame count, the config fields and the printed text with what the bytes call for. The loader
 * fills two records and a layout; the layout then lets single rows be read again straight from the
 * file. The frame count follows the spectrogram chunk, so -1 stands both for a file that cannot be
 * read and for one that has no such chunk. The conversion of the aperiodicity rows to the F0 frame
 * period is tested through the loader and also by direct calls.
 */
#include "straight/analysis_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "signal/matrix.h"
#include "signal/thread_pool.h"
#include "signal/vector.h"
#include "straight/custom_data.h"
#include "straight/resample_frames.h"
#include "straight/stf_file.h"
#include "tests/straight/stf_test_support.h"

namespace {

using stftest::Config;
using stftest::PrinterCapture;
using stftest::rampRows;
using stftest::TempDir;

// The two records of one load, freed with it.
struct Loaded {
    // No test expects -2, and it differs from the -1 of a failed load.
    int32_t frames = -2;
    StraightSource* source = nullptr;
    StraightSpecgram* specgram = nullptr;
    AnalysisLayout layout;

    // The loader gets the addresses of the null pointers and puts the records there. The config
    // stays the caller's, and the load writes into it, so tests that compare two loads give each
    // its own.
    Loaded(const std::string& path, StraightConfig* config) {
        frames = loadAnalysisFile(path.c_str(), config, &source, &specgram, &layout);
    }
    // After a failed load both pointers are still null, and the free functions are called with
    // them all the same. A Loaded must not be copied, since both copies would free the same
    // records.
    ~Loaded() {
        straightSourceFree(source);
        straightSpecgramFree(specgram);
    }
    // Null stands for a missing source, missing slots or an empty first slot, so a test can
    // compare with nullptr without looking at the source first.
    const DoubleVector* f0() const {
        return source != nullptr && source->f0Slots != nullptr ? source->f0Slots[0] : nullptr;
    }
    const DoubleMatrix* ap() const { return source != nullptr ? source->ap : nullptr; }
    const DoubleMatrix* spectrum() const { return specgram != nullptr ? specgram->specgram : nullptr; }
};

// A missing vector and an empty one both give an empty list. Two equal results therefore do not
// prove that anything was loaded, which is why tests check a frame count or a size as well.
std::vector<double> values(const DoubleVector* v) {
    return v == nullptr ? std::vector<double>{} : std::vector<double>(v->data, v->data + v->length);
}

// Copies all rows through data[0], which works because the rows lie one after another in a single
// block. The row count is tested first, since data[0] may be read only when there is a row.
std::vector<double> values(const DoubleMatrix* m) {
    if (m == nullptr || m->rows == 0) return {};
    return std::vector<double>(m->data[0], m->data[0] + m->rows * m->cols);
}

// The row index is not checked, so a caller has to know that the matrix exists and has more than r
// rows.
std::vector<double> row(const DoubleMatrix* m, long r) {
    return std::vector<double>(m->data[r], m->data[r] + m->cols);
}

// All three chunks have 4 frames at 1 ms, so the aperiodicity rows need no conversion to another
// period. The matrices differ in width, 3 and 5 columns, so swapping them would show.
stf::File analysis(stf::ByteOrder order, int16_t bits, double weight) {
    stf::File f;
    f.order = order;
    f.chunks.push_back(stf::f0Chunk({0.0, 200.0, -7.0, 440.0}, 1.0, 1024, bits, weight));
    f.chunks.push_back(stf::dataChunk("AP  ", rampRows(4, 3, -20.0), 1.0, 1024, bits, weight));
    f.chunks.push_back(stf::dataChunk(stf::kSpectrogramId, rampRows(4, 5, 3.0), 1.0, 1024, bits, weight));
    return f;
}

TEST(AnalysisFile, BothByteOrdersLoadToIdenticalValuesForEveryEncoding) {
    TempDir dir;
    // Integer-valued ramps survive every encoding unchanged (the 32-bit float too).
    const int16_t encodings[] = {16, 24, 32, 33, 39, 64, 71};
    for (int16_t bits : encodings) {
        for (double weight : {1.0, 2.0, 0.3}) {
            SCOPED_TRACE("bits " + std::to_string(bits) + " weight " + std::to_string(weight));
            Config cl, cb;
            PrinterCapture quiet;
            Loaded little(dir.write("le.stf", analysis(stf::ByteOrder::Little, bits, weight)), cl.get());
            Loaded big(dir.write("be.stf", analysis(stf::ByteOrder::Big, bits, weight)), cb.get());
            ASSERT_EQ(little.frames, 4);
            ASSERT_EQ(big.frames, 4);
            // The two loads are compared with each other and not with the input, because a weight
            // can cost precision: with 0.3 an F0 of 200 is stored as 666.67, which a 16-bit
            // integer has to round.
            EXPECT_EQ(values(little.f0()), values(big.f0()));
            EXPECT_EQ(values(little.ap()), values(big.ap()));
            EXPECT_EQ(values(little.spectrum()), values(big.spectrum()));
            if (bits >= 64) {
                // 64-bit floats keep the values up to the weight's rounding.
                std::vector<double> f0 = values(little.f0());
                ASSERT_EQ(f0.size(), 4u);
                EXPECT_DOUBLE_EQ(f0[1], 200.0);
                EXPECT_DOUBLE_EQ(f0[2], -7.0);
                EXPECT_DOUBLE_EQ(row(little.spectrum(), 2)[4], 3.0 + 20.0 + 0.5);
            }
        }
    }
}

// Large matrices are decoded on a pool's threads when one is given: every encoding, both
// byte orders, whole and cut in the middle of a sample, gives the calling thread's values
// and diagnostics.
TEST(AnalysisFile, MatricesDecodedOnAPoolEqualTheCallingThreadsDecode) {
    TempDir dir;
    ThreadPool pool(4);
    // 130 rows of 1025 give 133250 samples for each matrix. The values vary along rows and
    // columns, so a block decoded into the wrong place would not go unnoticed.
    std::vector<std::vector<double>> rows(130, std::vector<double>(1025));
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c) rows[r][c] = 1000.0 * std::sin(0.37 * r + 0.011 * c) + 0.25 * c;
    for (int16_t bits : {16, 24, 32, 33, 64}) {
        for (stf::ByteOrder order : {stf::ByteOrder::Little, stf::ByteOrder::Big}) {
            // 13 is odd and no multiple of 3, so the cut falls inside a sample whether samples
            // take 2, 3, 4 or 8 bytes. It hits the spectrogram chunk, which is written last.
            for (size_t cut : {0, 13}) {
                SCOPED_TRACE("bits " + std::to_string(bits) + " cut " + std::to_string(cut));
                stf::File f;
                f.order = order;
                f.chunks.push_back(stf::dataChunk("AP  ", rows, 1.0, 2048, bits, 0.3));
                f.chunks.push_back(stf::dataChunk(stf::kSpectrogramId, rows, 1.0, 2048, bits, 0.3));
                std::vector<uint8_t> bytes = stf::encode(f);
                bytes.resize(bytes.size() - cut);
                const std::string path = dir.writeBytes("big.stf", bytes);
                Config alone, spread;
                PrinterCapture aloneText;
                Loaded one(path, alone.get());
                // The text is copied out before the second capture starts, so the two loads'
                // diagnostics can be compared as whole strings.
                const std::string aloneOut = aloneText.text();
                PrinterCapture spreadText;
                StraightSource* source = nullptr;
                StraightSpecgram* specgram = nullptr;
                // Loaded has no parameter for a pool, so this load calls the loader directly, with
                // null for the layout, and frees its records by hand below.
                const int32_t frames = loadAnalysisFile(path.c_str(), spread.get(), &source, &specgram, nullptr, &pool);
                EXPECT_EQ(frames, one.frames);
                EXPECT_EQ(values(source->ap), values(one.ap()));
                EXPECT_EQ(values(specgram->specgram), values(one.spectrum()));
                EXPECT_EQ(spreadText.text(), aloneOut);
                straightSourceFree(source);
                straightSpecgramFree(specgram);
            }
        }
    }
}

TEST(AnalysisFile, WeightMultipliesF0AndDividesApAndSpec) {
    // A stored 100 with weight 2 (16-bit): 200 in the F0 chunk, 50 in the aperiodicity and spectrogram chunks.
    TempDir dir;
    for (stf::ByteOrder order : {stf::ByteOrder::Little, stf::ByteOrder::Big}) {
        stf::File f;
        f.order = order;
        f.chunks.push_back(stf::f0Chunk({200.0}, 1.0, 1024, 16, 2.0));
        f.chunks.push_back(stf::dataChunk("AP  ", {{50.0}}, 1.0, 1024, 16, 2.0));
        f.chunks.push_back(stf::dataChunk(stf::kSpectrogramId, {{50.0}}, 1.0, 1024, 16, 2.0));
        const std::vector<uint8_t> bytes = stf::encode(f);
        // Each chunk ends in its one stored sample.
        const uint8_t hundred[2] = {static_cast<uint8_t>(order == stf::ByteOrder::Little ? 100 : 0),
                                    static_cast<uint8_t>(order == stf::ByteOrder::Little ? 0 : 100)};
        // The file header takes 18 bytes. Each chunk takes 40: 8 for id and size, 30 for the data
        // header and 2 for the sample. The chunks end at 58, 98 and 138, with the sample in the
        // last two bytes.
        for (size_t end : {18u + 40u, 18u + 80u, 18u + 120u}) {
            EXPECT_EQ(bytes[end - 2], hundred[0]);
            EXPECT_EQ(bytes[end - 1], hundred[1]);
        }
        Config c;
        PrinterCapture quiet;
        Loaded l(dir.write("w.stf", f), c.get());
        EXPECT_EQ(values(l.f0()), std::vector<double>{200.0});
        EXPECT_EQ(values(l.ap()), std::vector<double>{50.0});
        EXPECT_EQ(values(l.spectrum()), std::vector<double>{50.0});
    }
}

TEST(AnalysisFile, TwentyFourBitSamplesAreSignExtended) {
    TempDir dir;
    // The samples are the lowest 24-bit value, -1 and the highest. Without sign extension, FF FF
    // FF would load as 16777215 instead of -1.
    struct Case {
        stf::ByteOrder order;
        std::vector<uint8_t> stored;
    } cases[] = {
        {stf::ByteOrder::Little, {0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
        {stf::ByteOrder::Big, {0x80, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        stf::File f;
        f.order = c.order;
        f.chunks.push_back(stf::f0Chunk({-8388608.0, -1.0, 8388607.0}, 1.0, 1024, 24));
        const std::vector<uint8_t> bytes = stf::encode(f);
        // File header, chunk id and size, data header, then three samples of 3 bytes each: 65
        // bytes.
        ASSERT_EQ(bytes.size(), 18u + 8u + 30u + 9u);
        EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 9, bytes.end()), c.stored);
        Config config;
        PrinterCapture quiet;
        Loaded l(dir.write("24.stf", f), config.get());
        EXPECT_EQ(values(l.f0()), (std::vector<double>{-8388608.0, -1.0, 8388607.0}));
    }
}

TEST(AnalysisFile, OrderComesFromDataSizeAndFrames) {
    // frames 3 with 48 bytes of 64-bit samples: order 2, an F0 vector of 6 values.
    TempDir dir;
    stf::File f;
    stf::Chunk c = stf::f0Chunk({1, 2, 3, 4, 5, 6});
    // Only the header's frame count changes; the six samples stay. The order is then 48 bytes / (3
    // frames * 8 bytes) = 2.
    c.data.frames = 3;
    f.chunks.push_back(c);
    Config config;
    PrinterCapture out;
    Loaded l(dir.write("o.stf", f), config.get());
    EXPECT_EQ(values(l.f0()), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(l.frames, -1);  // no spectrogram chunk
    EXPECT_EQ(out.text(),
              "readDataChunkHeader: shiftMs = 1.000000, frames = 3, fftl = 1024, bits = 64, "
              "weight = 1.000000, dataSize = 48, order = 2\n");
}

TEST(AnalysisFile, DefaultDiagnosticsAndConfigUpdates) {
    TempDir dir;
    stf::File f;
    f.samplingFrequency = 22050;
    f.chunks.push_back(stftest::textChunk("CHKL", "check"));
    f.chunks.push_back(stf::f0Chunk({100, 110}, 2.5, 1024, 32, 0.5));
    f.chunks.push_back(stf::dataChunk(stf::kSpectrogramId, rampRows(2, 3), 4.0, 512, 16, 2.0));
    f.chunks.push_back(stf::dataChunk("AP  ", rampRows(2, 4), 2.5, 2048, 64, 1.0));
    Config config;
    PrinterCapture out;
    Loaded l(dir.write("d.stf", f), config.get());
    EXPECT_EQ(l.frames, 2);
    // Orders follow from the sizes: 8 / (2 * 4) = 1, 12 / (2 * 2) = 3 and 64 / (2 * 8) = 4. The
    // byte counts of the matrix chunks include the 30-byte data header, so 12 bytes of samples
    // show as 42 and 64 as 94. The F0 chunk prints its header line only, and the text chunk prints
    // nothing.
    EXPECT_EQ(out.text(),
              "readDataChunkHeader: shiftMs = 2.500000, frames = 2, fftl = 1024, bits = 32, "
              "weight = 0.500000, dataSize = 8, order = 1\n"
              "readDataChunkHeader: shiftMs = 4.000000, frames = 2, fftl = 512, bits = 16, "
              "weight = 2.000000, dataSize = 12, order = 3\n"
              "xdmReadCustomData: readByte = 42, chunkSize = 42, weight = 2.000000, bitst = 16\n"
              "readDataChunkHeader: shiftMs = 2.500000, frames = 2, fftl = 2048, bits = 64, "
              "weight = 1.000000, dataSize = 64, order = 4\n"
              "xdmReadCustomData: readByte = 94, chunkSize = 94, weight = 1.000000, bitst = 64\n");
    EXPECT_EQ(config.params().samplingFrequency, 22050.0);
    // The two periods come from different chunks, 2.5 from F0 and 4.0 from the spectrogram.
    EXPECT_EQ(config.params().f0ShiftMs, 2.5);
    EXPECT_EQ(config.params().frameShiftMs, 4.0);
    // The spectrogram chunk set 512, then the aperiodicity chunk took the larger of 512 and 2048.
    EXPECT_EQ(config.params().fftLength, 2048);
    EXPECT_EQ(l.source->apShiftMs, 2.5);
}

TEST(AnalysisFile, SpecgramSetsFftLengthWhileApOnlyRaisesIt) {
    TempDir dir;
    // The order of the chunks decides. With 2048 from the aperiodicity chunk first, the
    // spectrogram's 256 overwrites it; the other way round, 256 is raised to 2048. In the last two
    // cases the aperiodicity chunk's 512 is the smaller one and changes nothing.
    struct Case {
        int32_t apFftl, specFftl;
        bool apFirst;
        int32_t expected;
    } cases[] = {{2048, 256, true, 256}, {2048, 256, false, 2048}, {512, 4096, false, 4096},
                 {512, 1024, false, 1024}};
    for (const Case& c : cases) {
        stf::File f;
        stf::Chunk ap = stf::dataChunk("AP  ", rampRows(2, 2), 1.0, c.apFftl);
        stf::Chunk spectrum = stf::dataChunk(stf::kSpectrogramId, rampRows(2, 2), 1.0, c.specFftl);
        f.chunks = c.apFirst ? std::vector<stf::Chunk>{ap, spectrum} : std::vector<stf::Chunk>{spectrum, ap};
        Config config;
        config.params().fftLength = 1024;
        PrinterCapture quiet;
        Loaded l(dir.write("f.stf", f), config.get());
        EXPECT_EQ(config.params().fftLength, c.expected) << c.apFftl << " " << c.specFftl;
    }
}

TEST(AnalysisFile, ApIsConvertedToTheF0FramePeriod) {
    TempDir dir;
    const auto ap = rampRows(20, 3);
    {
        // 20 rows at 5 ms after 100 F0 frames at 1 ms: 100 rows on the F0 grid.
        stf::File f;
        f.chunks.push_back(stf::f0Chunk(std::vector<double>(100, 150.0), 1.0));
        f.chunks.push_back(stf::dataChunk("AP  ", ap, 5.0));
        Config config;
        PrinterCapture quiet;
        Loaded l(dir.write("r.stf", f), config.get());
        ASSERT_NE(l.ap(), nullptr);
        ASSERT_EQ(l.ap()->rows, 100);
        // Output row 10 lies at 10 ms, exactly on source row 2 (2 * 5 ms), so it is a plain copy.
        // Row 12 lies at 12 ms, two fifths of the way from row 2 to row 3, which gives the weights
        // 0.6 and 0.4.
        EXPECT_EQ(row(l.ap(), 10), ap[2]);
        for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(row(l.ap(), 12)[c], 0.6 * ap[2][c] + 0.4 * ap[3][c]);
        // The last source row lies at 19 * 5 = 95 ms. Times from there on take that row unchanged
        // and are not extrapolated.
        for (int r = 95; r < 100; ++r) EXPECT_EQ(row(l.ap(), r), ap[19]) << r;
        EXPECT_EQ(l.source->apShiftMs, 5.0);
    }
    {
        // Before any F0: 5 x 20 rows (the config's f0ShiftMs is 1.0).
        stf::File f;
        f.chunks.push_back(stf::dataChunk("AP  ", ap, 5.0));
        f.chunks.push_back(stf::f0Chunk(std::vector<double>(30, 150.0), 1.0));
        Config config;
        PrinterCapture quiet;
        Loaded l(dir.write("r.stf", f), config.get());
        ASSERT_NE(l.ap(), nullptr);
        // The 30 F0 frames that follow do not cut the matrix down again: it keeps the length it
        // got when its own chunk was read.
        EXPECT_EQ(l.ap()->rows, 100);
        EXPECT_EQ(row(l.ap(), 99), ap[19]);
    }
    {
        // Equal shifts: taken as read, with its own row count.
        stf::File f;
        f.chunks.push_back(stf::f0Chunk(std::vector<double>(100, 150.0), 5.0));
        f.chunks.push_back(stf::dataChunk("AP  ", ap, 5.0));
        Config config;
        PrinterCapture quiet;
        Loaded l(dir.write("r.stf", f), config.get());
        ASSERT_NE(l.ap(), nullptr);
        // The 100 F0 frames do not stretch the matrix either, so code that uses both must not take
        // their lengths to be equal.
        EXPECT_EQ(l.ap()->rows, 20);
        EXPECT_EQ(row(l.ap(), 7), ap[7]);
    }
}

// Rows made from a range of source rows equal the whole conversion's, and that conversion
// equals a forward scan over the source times, for shift ratios whose products round.
TEST(ResampleFrames, RowRangesEqualTheWholeConversion) {
    struct Case {
        double from, to;
        int32_t rows, frames;
    };
    // 0.3 and 0.7 have no exact binary form, so a source time and a target time that should meet
    // can round to different sides. One and two rows are the smallest inputs. In the first case
    // the source ends at 19 * 5 = 95 ms while the frames run to 102 ms, so the tail is held at the
    // last row.
    for (const Case c : {Case{5.0, 1.0, 20, 103}, Case{1.0, 5.0, 60, 12}, Case{0.3, 0.7, 50, 25},
                         Case{0.7, 0.3, 30, 80}, Case{2.0, 2.5, 1, 4}, Case{2.0, 3.0, 2, 6}}) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        DoubleMatrix* m = xdmalloc(c.rows, 3);
        for (long i = 0; i < c.rows; ++i) {
            for (long j = 0; j < 3; ++j) m->data[i][j] = std::sin(0.7 * static_cast<double>(i) + static_cast<double>(j)) * 10.0;
        }
        // The frame count stands between the two periods: source period, frames to make, target
        // period.
        DoubleMatrix* whole = xdmResampleFrames(m, c.from, c.frames, c.to);
        ASSERT_NE(whole, nullptr);
        // Spread over a pool's threads: the same rows.
        ThreadPool pool(4);
        DoubleMatrix* spread = xdmResampleFrames(m, c.from, c.frames, c.to, &pool);
        EXPECT_EQ(values(spread), values(whole));
        xdmfree(spread);
        // The forward scan: the segment moves on while its end time is at most u.
        long k = 0;
        const double last = c.from * (c.rows - 1);
        for (long j = 0; j < c.frames; ++j) {
            // The time never falls from one frame to the next, so k can carry over and the scan
            // never has to start again from row 0.
            const double u = std::min(c.to * static_cast<double>(j), last);
            // Starts out as the last source row, which is already the answer for a single row and
            // for a time held at the end. Only other times are interpolated.
            std::vector<double> expected(m->data[c.rows - 1], m->data[c.rows - 1] + 3);
            if (c.rows > 1 && u != last) {
                while (k + 2 < c.rows && c.from * static_cast<double>(k + 1) <= u) ++k;
                for (long i = 0; i < 3; ++i) {
                    const double y0 = m->data[k][i], y1 = m->data[k + 1][i];
                    // The results are compared for exact equality, so the order of these
                    // operations matters: an equivalent formula, or times summed up step by step,
                    // could round differently.
                    expected[i] = y0 + (u - c.from * k) * (y1 - y0) / (c.from * (k + 1) - c.from * k);
                }
            }
            EXPECT_EQ(row(whole, j), expected) << "row " << j;
        }
        // Ranges start at 0, 7, 14 and so on with up to 9 rows, so neighbours overlap by two rows
        // and each must agree with the whole conversion on its own. The last range is cut to the
        // rows that are left.
        for (long first = 0; first < c.frames; first += 7) {
            const long count = std::min<long>(9, c.frames - first);
            long lo = -1, hi = -1;
            ASSERT_TRUE(resampledRowSources(c.rows, c.from, c.to, first, count, &lo, &hi));
            // Both bounds are inclusive, so hi has to be a real row.
            ASSERT_TRUE(lo >= 0 && lo <= hi && hi < c.rows);
            std::vector<double> out(static_cast<size_t>(count * 3));
            // The data begins at source row lo, and lo is passed along so that row times still
            // count from row 0. The row count remains that of the whole source, which fixes where
            // the source ends.
            resampleFrameRows(m->data[lo], lo, c.rows, 3, c.from, c.to, first, count, out.data());
            EXPECT_EQ(out, std::vector<double>(whole->data[first], whole->data[first] + count * 3)) << "from " << first;
        }
        xdmfree(whole);
        xdmfree(m);
    }
    long lo = 0, hi = 0;
    // A range without rows needs no source rows, and a period of 0 gives no usable times; both
    // return false.
    EXPECT_FALSE(resampledRowSources(10, 1.0, 2.0, 0, 0, &lo, &hi));
    EXPECT_FALSE(resampledRowSources(10, 0.0, 2.0, 0, 1, &lo, &hi));
}

TEST(ResampleFrames, EdgesAndRefusals) {
    DoubleMatrix* one = xdmalloc(1, 2);
    one->data[0][0] = 3.0;
    one->data[0][1] = -4.0;
    DoubleMatrix* r = xdmResampleFrames(one, 5.0, 4, 1.0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->rows, 4);
    // A single source row has no neighbour to interpolate with, so each frame repeats it.
    for (long j = 0; j < 4; ++j) EXPECT_EQ(row(r, j), (std::vector<double>{3.0, -4.0}));
    xdmfree(r);
    // Equal shifts copy the matrix whatever the frame count.
    r = xdmResampleFrames(one, 2.0, 9, 2.0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->rows, 1);
    xdmfree(r);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN fails every ordered comparison, so a check written as from <= 0 would let it through. It
    // must be refused just like 0 and -5.
    for (double from : {0.0, -5.0, nan}) EXPECT_EQ(xdmResampleFrames(one, from, 4, 1.0), nullptr);
    EXPECT_EQ(xdmResampleFrames(one, 5.0, 4, 0.0), nullptr);
    EXPECT_EQ(xdmResampleFrames(one, 5.0, 0, 1.0), nullptr);
    EXPECT_EQ(xdmResampleFrames(nullptr, 5.0, 4, 1.0), nullptr);
    xdmfree(one);
}

TEST(AnalysisFile, TextChunksAndUnknownChunks) {
    TempDir dir;
    stf::File f;
    f.chunks.push_back(stftest::textChunk("CHKL", "first"));
    f.chunks.push_back(stftest::textChunk("NXFL", "next"));
    f.chunks.push_back(stftest::textChunk("CHKL", "second"));
    f.chunks.push_back(stf::f0Chunk({1, 2}));
    // Stands after the first data chunk, where header reading has already stopped, so it does not
    // replace "second".
    f.chunks.push_back(stftest::textChunk("CHKL", "late"));
    // The three payload bytes look like the start of an F0 id, so a reader that lost its place
    // could take them for a chunk.
    f.chunks.push_back(stftest::rawChunk("XTRA", 3, {'F', '0', ' '}));
    f.chunks.push_back(stf::dataChunk("AP  ", rampRows(2, 2)));
    f.chunks.push_back(stf::dataChunk(stf::kSpectrogramId, rampRows(2, 2)));
    const std::string path = dir.write("t.stf", f);

    Config config;
    PrinterCapture quiet;
    StraightFile* sf = straightFileOpen(path.c_str(), "r");
    ASSERT_NE(sf, nullptr);
    EXPECT_EQ(sf->headerSize, 8);
    EXPECT_EQ(sf->headerWord1, 0);
    ASSERT_EQ(straightFileLoadHeader(sf, config.get()), 1);
    EXPECT_EQ(sf->headerWord2, 1);
    EXPECT_STREQ(sf->chkl, "second");
    EXPECT_STREQ(sf->nxfl, "next");
    // Four characters of id and the terminator.
    char id[5];
    int32_t size = 0;
    // Loading the header ran up to the first chunk that is not text and left it pending. Asking
    // for it does not use it up: the loop below gets the same F0 chunk again as its first, and
    // only skipping moves on.
    ASSERT_EQ(straightFileGetChunkInfo(sf, id, &size), 1);
    EXPECT_STREQ(id, "F0  ");
    // The size counts the 30-byte data header and two samples of 8 bytes, but not the 8 bytes of
    // id and size.
    EXPECT_EQ(size, 30 + 16);
    // Walk the rest by skipping: every chunk, then nothing pending.
    std::vector<std::string> ids;
    while (straightFileGetChunkInfo(sf, id, &size)) {
        ids.push_back(id);
        EXPECT_EQ(straightFileSkipChunk(sf, size), 1);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{stf::kF0Id, "CHKL", "XTRA", stf::kAperiodicityId, stf::kSpectrogramId}));
    EXPECT_STREQ(sf->chkl, "second");
    EXPECT_EQ(straightFileClose(sf), 1);

    Loaded l(path, config.get());
    EXPECT_EQ(l.frames, 2);
    EXPECT_EQ(values(l.f0()), (std::vector<double>{1, 2}));
    EXPECT_EQ(values(l.ap()), values(l.spectrum()));
}

TEST(AnalysisFile, HandleRefusals) {
    TempDir dir;
    const std::string path = dir.write("h.stf", stf::File{});
    EXPECT_EQ(straightFileOpen(nullptr, "r"), nullptr);
    EXPECT_EQ(straightFileOpen("", "r"), nullptr);
    // The file exists, so it is the mode "a" that is refused here.
    EXPECT_EQ(straightFileOpen(path.c_str(), "a"), nullptr);
    EXPECT_EQ(straightFileGetChunkInfo(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(straightFileSkipChunk(nullptr, 0), 0);
    EXPECT_EQ(straightFileClose(nullptr), 0);
    EXPECT_EQ(straightFileLoadF0(nullptr, nullptr), 0);
    StraightFile* sf = straightFileOpen(path.c_str(), "r");
    ASSERT_NE(sf, nullptr);
    // The handle is valid from here on, so it is the null second argument that makes these calls
    // return 0.
    EXPECT_EQ(straightFileLoadHeader(sf, nullptr), 0);
    EXPECT_EQ(straightFileLoadAp(sf, nullptr), 0);
    EXPECT_EQ(straightFileLoadSpecgram(sf, nullptr), 0);
    straightFileClose(sf);

    // A handle for writing creates the file and holds the writing defaults.
    sf = straightFileOpen(dir.path("new.stf").c_str(), "w");
    ASSERT_NE(sf, nullptr);
    EXPECT_EQ(sf->headerSize, 8);
    EXPECT_EQ(sf->headerWord1, 0);
    EXPECT_EQ(sf->headerWord2, 1);
    EXPECT_EQ(sf->samplingFrequency, 8000);
    EXPECT_EQ(sf->swap, 0);
    straightFileClose(sf);
}

TEST(AnalysisFile, FilesThatAreNotAnalysesFailWithTheirMessage) {
    TempDir dir;
    // An analysis without chunks encodes to the bare file header, which the cases below shorten or
    // alter.
    std::vector<uint8_t> full = stf::encode(stf::File{});
    std::vector<uint8_t> badMark = full;
    // Bytes 4 and 5 hold the byte order mark, and FF FF matches neither order.
    badMark[4] = 0xFF;
    badMark[5] = 0xFF;
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        std::string message;  // "%s" stands for the path
    } cases[] = {
        {"five", std::vector<uint8_t>(full.begin(), full.begin() + 5), "%s is a wrong STRAIGHT file\n"},
        {"magic", {'S', 'T', 'R', 'X', 0xFF, 0xFE, 0, 0, 0, 8}, "%s is a wrong STRAIGHT file\n"},
        {"mark", badMark, "%s is a wrong STRAIGHT file\n"},
        // Ends in the header size, in header word 2, right after the header.
        {"size", std::vector<uint8_t>(full.begin(), full.begin() + 8), ""},
        {"word2", std::vector<uint8_t>(full.begin(), full.begin() + 11), ""},
        {"header", full, ""},
    };
    for (const Case& c : cases) {
        const std::string path = dir.writeBytes(c.name, c.bytes);
        Config config;
        PrinterCapture out;
        Loaded l(path, config.get());
        // Wrong or missing bytes in the magic and the mark give the message. A file that ends
        // later in its header, or right after it, fails just the same but prints nothing, so a
        // caller cannot rely on a message.
        EXPECT_EQ(l.frames, -1) << c.name;
        EXPECT_EQ(l.source, nullptr) << c.name;
        EXPECT_EQ(l.specgram, nullptr) << c.name;
        std::string expected = c.message;
        if (size_t at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, path);
        EXPECT_EQ(out.text(), expected) << c.name;
    }
    Config config;
    PrinterCapture out;
    Loaded missing(dir.path("absent.stf"), config.get());
    EXPECT_EQ(missing.frames, -1);
    EXPECT_EQ(out.text(), "Cannot open file: " + dir.path("absent.stf") + "\n");
}

TEST(AnalysisFile, SamplesMissingAtTheEndStayZero) {
    TempDir dir;
    {
        // A spectrogram chunk of 3 rows x 4 cut inside row 1 after 1.5 samples: row 0 whole, one value of
        // row 1, then zeros.
        stf::File f;
        f.chunks.push_back(stf::dataChunk(stf::kSpectrogramId, rampRows(3, 4)));
        std::vector<uint8_t> bytes = stf::encode(f);
        // Takes off six samples of 8 bytes and half of a seventh, 52 bytes. Of the 12 samples 5.5
        // remain: four for row 0 and one and a half for row 1.
        bytes.resize(bytes.size() - 6 * 8 - 4);
        Config config;
        PrinterCapture out;
        Loaded l(dir.writeBytes("cut", bytes), config.get());
        ASSERT_EQ(l.frames, 3);
        std::vector<double> expected(12, 0.0);
        for (int c = 0; c < 4; ++c) expected[c] = rampRows(3, 4)[0][c];
        expected[4] = rampRows(3, 4)[1][0];
        EXPECT_EQ(values(l.spectrum()), expected);
        // The chunk should hold 30 + 12 * 8 = 126 bytes. The count of bytes read takes in whole
        // samples only, 30 + 5 * 8 = 70, and leaves out the half sample.
        EXPECT_NE(out.text().find("xdmReadCustomData: readByte = 70, chunkSize = 126,"), std::string::npos)
            << out.text();
    }
    {
        stf::File f;
        f.chunks.push_back(stf::f0Chunk({5, 6, 7, 8}, 1.0, 1024, 16));
        std::vector<uint8_t> bytes = stf::encode(f);
        // Four 16-bit samples take 8 bytes, so 3 are left: one whole sample and a stray byte,
        // which must not turn into a value.
        bytes.resize(bytes.size() - 5);
        Config config;
        PrinterCapture quiet;
        Loaded l(dir.writeBytes("cutf0", bytes), config.get());
        EXPECT_EQ(values(l.f0()), (std::vector<double>{5, 0, 0, 0}));
    }
}

// A 30-byte data chunk header with the given fields, in little-endian order.
std::vector<uint8_t> header(double shiftMs, int32_t frames, int16_t bits, int32_t dataSize) {
    // Without samples the encoded chunk is a bare header. Its frame count and data size are set
    // apart from any real data, so a header can claim what the payload does not hold.
    stf::Chunk c = stf::f0Chunk({}, shiftMs, 1024, bits);
    c.data.frames = frames;
    stf::File f;
    f.chunks.push_back(c);
    std::vector<uint8_t> b = stf::encode(f);
    // Leaves out the 18 bytes of the file header and the 8 bytes of chunk id and size.
    std::vector<uint8_t> h(b.begin() + 18 + 8, b.end());
    // The data size is the header's last field, bytes 26 to 29.
    std::memcpy(&h[26], &dataSize, 4);  // the tests run on little-endian hosts
    return h;
}

TEST(AnalysisFile, UnreadableDataChunksAreSkippedBySize) {
    // Each bad F0 chunk is skipped by its size; the spectrogram chunk after it still loads.
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
    } cases[] = {
        {"no frames", header(1.0, 0, 64, 16)},
        {"negative frames", header(1.0, -2, 64, 16)},
        {"negative dataSize", header(1.0, 2, 64, -16)},
        {"bits 4 (order 0)", header(1.0, 2, 4, 16)},
        {"bits 8", header(1.0, 2, 8, 4)},
        {"bits 15", header(1.0, 2, 15, 4)},
        {"bits negative", header(1.0, 2, -64, 16)},
        // Claims 2^31 - 1 bytes of samples in a file of about 200 bytes.
        {"claims far more", header(1.0, 1, 16, 0x7fffffff)},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::vector<uint8_t> payload = c.payload;
        // Without these bytes a payload would end with its header, and the test would not show
        // that the samples of a refused chunk are passed over too.
        payload.insert(payload.end(), 16, 0x11);  // some sample bytes, not read
        stf::File f;
        // The chunk's own size is right, 30 + 16 = 46, so a skip by it lands on the spectrogram
        // chunk even where the size inside the data header is negative or huge.
        f.chunks.push_back(stftest::rawChunk("F0  ", static_cast<int32_t>(payload.size()), payload));
        f.chunks.push_back(stf::dataChunk(stf::kSpectrogramId, rampRows(2, 2)));
        Config config;
        PrinterCapture quiet;
        Loaded l(dir.write("bad.stf", f), config.get());
        EXPECT_EQ(l.frames, 2) << c.name;
        EXPECT_EQ(l.f0(), nullptr) << c.name;
        EXPECT_EQ(config.params().f0ShiftMs, 1.0) << c.name;
    }
}

TEST(AnalysisFile, ChunkListEndsWhereNoSoundChunkFollows) {
    TempDir dir;
    const stf::Chunk spectrum = stf::dataChunk(stf::kSpectrogramId, rampRows(2, 2));
    // The expected frame count shows how far the loader came: 2 when a good spectrogram chunk
    // stands before the bad one, -1 when the bad chunk comes first, since what follows it is no
    // longer read.
    struct Case {
        const char* name;
        std::vector<stf::Chunk> chunks;
        int32_t frames;
    } cases[] = {
        // A relative move of -8 would land on the same header again.
        {"negative size", {spectrum, stftest::rawChunk("XTRA", -8), spectrum}, 2},
        {"negative data size", {stftest::rawChunk(stf::kSpectrogramId, -1, header(1.0, 1, 64, 8))}, -1},
        {"negative text size", {stftest::rawChunk("CHKL", -4), spectrum}, -1},
        // A data header cut short at the end of the file.
        {"short header", {stftest::rawChunk(stf::kSpectrogramId, 30, std::vector<uint8_t>(10, 0))}, -1},
        // A text chunk claiming more than the file holds: header reading fails.
        {"long text", {stftest::rawChunk("NXFL", 0x7fffffff, {'a', 'b'})}, -1},
        // A skip beyond the end.
        {"long skip", {spectrum, stftest::rawChunk("XTRA", 0x7fffffff), spectrum}, 2},
    };
    for (const Case& c : cases) {
        stf::File f;
        f.chunks = c.chunks;
        Config config;
        PrinterCapture quiet;
        Loaded l(dir.write("end.stf", f), config.get());
        EXPECT_EQ(l.frames, c.frames) << c.name;
    }
}

TEST(AnalysisFile, ApThatCannotBeConvertedIsDropped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A period of 0, below 0 or NaN cannot be used on either side. In the last case 4 rows * 5 ms
    // / 1e-300 ms would need about 2e301 rows, more than any row count can hold.
    struct Case {
        double f0Shift, apShift;
        bool withF0;  // else the config's frame shift gives the F0 period
    } cases[] = {{1.0, 0.0, true},    {1.0, -5.0, true},  {1.0, nan, true},   {0.0, 5.0, true},
                 {-1.0, 5.0, false},
                 // A ratio that would need rows far beyond what the file could fill.
                 {1e-300, 5.0, false}};
    TempDir dir;
    for (const Case& c : cases) {
        stf::File f;
        if (c.withF0) f.chunks.push_back(stf::f0Chunk({100, 100}, c.f0Shift));
        f.chunks.push_back(stf::dataChunk("AP  ", rampRows(4, 2), c.apShift));
        f.chunks.push_back(stf::dataChunk(stf::kSpectrogramId, rampRows(2, 2)));
        Config config;
        // A source made by the loader takes its f0ShiftMs from frameShiftMs.
        config.params().frameShiftMs = c.f0Shift;
        PrinterCapture quiet;
        Loaded l(dir.write("ap.stf", f), config.get());
        EXPECT_EQ(l.ap(), nullptr) << c.f0Shift << " " << c.apShift;
        // Dropping the aperiodicity matrix does not end the load: the spectrogram chunk after it
        // is still read.
        EXPECT_EQ(l.frames, 2);
    }
}

// Loads the file with its layout and returns rows first .. first + count - 1 of one of its
// matrices read again by readMatrixRows (empty when that fails).
std::vector<double> reread(const std::string& path, const StraightMatrixLayout& m, int32_t first, int32_t count) {
    FILE* file = std::fopen(path.c_str(), "rb");
    // A negative count or width would become a huge number when cast to size_t, so it is taken as
    // 0 and the refusal is left to readMatrixRows.
    std::vector<double> out(static_cast<size_t>(count > 0 ? count : 0) * static_cast<size_t>(m.cols > 0 ? m.cols : 0));
    const bool ok = file != nullptr && readMatrixRows(file, m, first, count, out.data());
    if (file != nullptr) std::fclose(file);
    // A failed read and a successful read of zero rows both come back empty, so tests that need to
    // tell them apart call readMatrixRows themselves.
    return ok ? out : std::vector<double>{};
}

TEST(AnalysisFile, RowsReadAgainEqualTheLoadedRowsForEveryEncoding) {
    TempDir dir;
    for (stf::ByteOrder order : {stf::ByteOrder::Little, stf::ByteOrder::Big}) {
        for (int16_t bits : {16, 24, 32, 33, 64}) {
            SCOPED_TRACE("bits " + std::to_string(bits));
            stf::File f;
            f.order = order;
            // F0 has the same 1 ms period as the matrix after it. With another period the
            // aperiodicity rows would be converted, and the file would no longer hold them as
            // loaded.
            f.chunks.push_back(stf::f0Chunk({100, 110, 120, 130, 140}, 1.0, 1024, bits, 0.3));
            f.chunks.push_back(stf::dataChunk("AP  ", rampRows(5, 3, -20.0), 1.0, 1024, bits, 0.3));
            f.chunks.push_back(stf::dataChunk(stf::kSpectrogramId, rampRows(5, 7, 3.0), 1.0, 1024, bits, 0.3));
            const std::string path = dir.write("rows.stf", f);
            Config config;
            PrinterCapture quiet;
            const Loaded l(path, config.get());
            ASSERT_EQ(l.frames, 5);
            const AnalysisLayout& layout = l.layout;
            // Rows can be read again only from a matrix marked whole, so the comparisons below
            // depend on this.
            ASSERT_TRUE(layout.ap.whole);
            ASSERT_TRUE(layout.spectrum.whole);
            struct Range {
                int32_t first, count;
            };
            // The full matrix, a range inside it, the last row alone and a range without rows.
            for (const Range r : {Range{0, 5}, Range{1, 2}, Range{4, 1}, Range{3, 0}}) {
                const auto expect = [&](const DoubleMatrix* m) {
                    // Counts on from data[0] through the one block of rows, so a count of 0 gives
                    // an empty list.
                    return std::vector<double>(m->data[0] + r.first * m->cols, m->data[0] + (r.first + r.count) * m->cols);
                };
                EXPECT_EQ(reread(path, layout.ap, r.first, r.count), expect(l.ap()));
                EXPECT_EQ(reread(path, layout.spectrum, r.first, r.count), expect(l.spectrum()));
            }
            // Rows outside the matrix are refused.
            std::vector<double> scratch(7 * 8);
            FILE* file = std::fopen(path.c_str(), "rb");
            // Row 4 exists, but the second row asked for would be row 5, one past the end of a
            // matrix with 5 rows.
            EXPECT_FALSE(readMatrixRows(file, layout.spectrum, 4, 2, scratch.data()));
            EXPECT_FALSE(readMatrixRows(file, layout.spectrum, -1, 1, scratch.data()));
            std::fclose(file);
        }
    }
}

TEST(AnalysisFile, LayoutIsNotWholeForConvertedApOrACutFile) {
    TempDir dir;
    stf::File f;
    f.chunks.push_back(stf::f0Chunk(std::vector<double>(10, 150.0), 1.0));
    f.chunks.push_back(stf::dataChunk("AP  ", rampRows(2, 3), 5.0));
    f.chunks.push_back(stf::dataChunk(stf::kSpectrogramId, rampRows(3, 4)));
    std::vector<uint8_t> bytes = stf::encode(f);
    // Removes one 8-byte sample, the last of the spectrogram. The load still reports all 3 frames,
    // so the frame count alone does not tell that data is missing.
    bytes.resize(bytes.size() - 8);
    const std::string path = dir.writeBytes("cut.stf", bytes);
    Config config;
    PrinterCapture quiet;
    const Loaded l(path, config.get());
    ASSERT_EQ(l.frames, 3);
    EXPECT_FALSE(l.layout.ap.whole);        // brought from 5 ms to the F0 grid
    EXPECT_FALSE(l.layout.spectrum.whole);  // its last sample is missing
    std::vector<double> scratch(4);
    FILE* file = std::fopen(path.c_str(), "rb");
    // The samples of row 0 are all in the file, but the mark holds for the whole matrix, so even
    // this row is refused.
    EXPECT_FALSE(readMatrixRows(file, l.layout.spectrum, 0, 1, scratch.data()));
    std::fclose(file);
}

TEST(AnalysisFile, PathsOfMoreThan255CharactersFail) {
    TempDir dir;
    stf::File f;
    f.chunks.push_back(stf::dataChunk(stf::kSpectrogramId, rampRows(1, 1)));
    // The same file under a 255- and a 256-character path (extra slashes).
    std::string name = "p.stf";
    const std::string path = dir.write(name, f);
    // Guards the subtraction in the next step: with a very long temporary directory the unsigned
    // difference would wrap round to a huge number of slashes.
    ASSERT_LT(path.size(), 250u);
    // Fills the gap between the directory and the name with slashes. A run of slashes inside a
    // path counts as one, so the longer path still names the same file.
    std::string at255 = dir.path("") + std::string(255 - dir.path("").size() - name.size(), '/') + name;
    ASSERT_EQ(at255.size(), 255u);
    Config config;
    {
        PrinterCapture out;
        Loaded l(at255, config.get());
        EXPECT_EQ(l.frames, 1);
    }
    PrinterCapture out;
    // One more slash in front makes 256 characters. The load then fails with the same message as
    // for a file that does not exist.
    Loaded l("/" + at255, config.get());
    EXPECT_EQ(l.frames, -1);
    EXPECT_EQ(l.source, nullptr);
    EXPECT_EQ(out.text(), "Cannot open file: /" + at255 + "\n");
}

}  // namespace
