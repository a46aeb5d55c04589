// Containers, fatal allocation failure, the random generator and the printers.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "signal/matrix.h"
#include "signal/memory.h"
#include "signal/printer.h"
#include "signal/random.h"
#include "signal/vector.h"

namespace {

// Covers the three container types from allocation to release, including the sizes and pointers
// that callers may pass without checking them first.
TEST(Containers, AreZeroFilledAndClonedDeeply) {
    DoubleVector* v = xdvalloc(5);
    ASSERT_EQ(v->length, 5);
    EXPECT_EQ(v->imag, nullptr);
    for (long i = 0; i < 5; ++i) EXPECT_EQ(v->data[i], 0.0);
    // xdvalloc leaves the imaginary part null, so dvialloc has to run before the loop below writes
    // through v->imag.
    dvialloc(v);
    ASSERT_NE(v->imag, nullptr);
    for (long i = 0; i < 5; ++i) v->data[i] = i, v->imag[i] = -i;
    DoubleVector* c = xdvclone(v);
    // Only a write to the original after cloning tells a deep copy from a shared pointer: the
    // clone must still hold 2 and -2.
    v->data[2] = 99;
    v->imag[2] = 99;
    EXPECT_EQ(c->data[2], 2.0);
    EXPECT_EQ(c->imag[2], -2.0);
    // Dropping the imaginary part also resets the pointer to null, and the vector itself still has
    // to be released with xdvfree.
    dvifree(c);
    EXPECT_EQ(c->imag, nullptr);
    xdvfree(v);
    xdvfree(c);

    // A negative length is taken as zero and still yields an object that the caller must free.
    DoubleVector* negative = xdvalloc(-3);
    EXPECT_EQ(negative->length, 0);
    xdvfree(negative);

    DoubleMatrix* m = xdmalloc(3, 4);
    ASSERT_EQ(m->rows, 3);
    ASSERT_EQ(m->cols, 4);
    for (long r = 0; r < 3; ++r) {
        if (r > 0) {
            EXPECT_EQ(m->data[r], m->data[r - 1] + 4);  // one contiguous block
        }
        for (long k = 0; k < 4; ++k) EXPECT_EQ(m->data[r][k], 0.0);
    }
    m->data[1][2] = 5;
    DoubleMatrix* mc = xdmclone(m);
    m->data[1][2] = 6;
    EXPECT_EQ(mc->data[1][2], 5.0);
    xdmfree(m);
    xdmfree(mc);
    DoubleMatrix* empty = xdmalloc(0, 10);
    EXPECT_EQ(empty->rows, 0);
    xdmfree(empty);

    LongVector* l = xlvalloc(3);
    EXPECT_EQ(l->length, 3);
    EXPECT_EQ(l->data[2], 0);
    xlvfree(l);
    xdvfree(nullptr);
    xdmfree(nullptr);
    xlvfree(nullptr);
}

TEST(ContainersDeathTest, SizesThatOverflowEndTheProcess) {
    // EXPECT_EXIT runs its statement in a child process, so the exit does not end the test run.
    const auto fatal = testing::ExitedWithCode(255);
    const char* message = "Can't malloc [0-9]+ bytes";
    EXPECT_EXIT(xdvalloc(LONG_MAX), fatal, message);
    EXPECT_EXIT(xlvalloc(LONG_MAX / 2), fatal, message);
    EXPECT_EXIT(xdmalloc(1L << 40, 1L << 40), fatal, message);
    // Here the element count still fits in a long, 2 * (2^61 - 1) = 2^62 - 2, but at 8 bytes each
    // the size is 2^65 - 16, past 64 bits. The case above already overflows in the count, 2^80.
    EXPECT_EXIT(xdmalloc(2, (1L << 61) - 1), fatal, message);
    EXPECT_EXIT(spBytes(LONG_MAX, 16), fatal, message);
}

TEST(Random, SeedReproducesTheSequence) {
    randomSeed(1);
    EXPECT_EQ(randomDraw15(), 16838);  // first value of the recurrence from seed 1
    randomSeed(12345);
    double first[20];
    for (double& v : first) v = randomGauss(0.0, 1.0);
    randomSeed(12345);
    for (double v : first) EXPECT_EQ(randomGauss(0.0, 1.0), v);
}

TEST(Random, UniformAndGaussianDraws) {
    randomSeed(42);
    // The extremes start at the opposite ends of the range, so the first draw replaces both.
    double lo = 1, hi = 0, sum = 0;
    const int n = 200000;
    for (int i = 0; i < n; ++i) {
        double u = randomUniform();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        ASSERT_EQ(u * 32768.0, std::floor(u * 32768.0));  // a 15-bit value over 32768
        lo = std::min(lo, u);
        hi = std::max(hi, u);
        sum += u;
    }
    // With 200000 draws over 32768 values, each value is expected about six times, so both ends
    // turn up; the fixed seed makes the outcome repeatable.
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, 32767.0 / 32768.0);
    EXPECT_NEAR(sum / n, 0.5, 0.005);

    double gsum = 0, gsq = 0;
    for (int i = 0; i < n; ++i) {
        double g = randomGauss(3.0, 2.0);
        ASSERT_LE(std::fabs(g - 3.0), 12.0);  // 12 uniform draws: at most 6 deviations
        gsum += g;
        gsq += (g - 3.0) * (g - 3.0);
    }
    EXPECT_NEAR(gsum / n, 3.0, 0.02);
    EXPECT_NEAR(std::sqrt(gsq / n), 2.0, 0.02);
}

// Redirects the printer to a temporary file for the length of a test. Stream and debug level are
// shared by the whole process, so TearDown puts both back.
class PrinterTest : public testing::Test {
protected:
    void SetUp() override {
        file_ = std::tmpfile();
        ASSERT_NE(file_, nullptr);
        spSetPrinterStream(file_);
    }
    void TearDown() override {
        // Setting a stream returns the previous one, which shows the test did not replace it. The
        // printer is detached before fclose so that it never holds a closed stream.
        EXPECT_EQ(spSetPrinterStream(nullptr), file_);
        std::fclose(file_);
        spSetDebugLevel(-1);
    }
    // Returns everything printed since SetUp, not just what is new. The final seek goes back to
    // the end, so later messages are appended, and C requires such a repositioning between reading
    // and writing one stream.
    std::string written() {
        std::fflush(file_);
        std::rewind(file_);
        std::string s;
        for (int c; (c = std::fgetc(file_)) != EOF;) s.push_back(static_cast<char>(c));
        std::fseek(file_, 0, SEEK_END);
        return s;
    }
    FILE* file_ = nullptr;
};

TEST_F(PrinterTest, MessagesAlwaysShowDiagnosticsUpToTheDebugLevel) {
    EXPECT_EQ(spGetDebugLevel(), -1);
    spMessage("Cannot write audio file: %s\n", "a.wav");
    for (int level : {-50, -20, -1, 0, 10, 20, 50, 100}) spDebug(level, "reader", "level %d\n", level);
    EXPECT_EQ(written(),
              "Cannot write audio file: a.wav\n"
              "reader: level -50\nreader: level -20\nreader: level -1\n");

    const std::string before = written();
    spSetDebugLevel(50);
    spDebug(50, "f", "shown\n");
    spDebug(51, "f", "hidden\n");
    EXPECT_EQ(written(), before + "f: shown\n");
}

}  // namespace
