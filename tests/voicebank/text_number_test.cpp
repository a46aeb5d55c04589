/*
 * Checks the lenient number readers and the line reader for text input. The number readers take
 * the longest valid number at the start of the text, ignore what follows, and give 0 when there is
 * none. The line reader works on any input stream, and the tests feed it string streams and a
 * stream buffer that fails on demand.
 */
#include "voicebank/text_number.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <ios>
#include <new>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(TextNumber, Integers) {
    // The smallest value is written as -2147483647 - 1 because 2147483648 does not fit an int
    // before the minus sign is applied.
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {
        {"42", 42},
        {"  \t-17xyz", -17},
        {"+8", 8},
        {"12.5", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"- 5", 0},       // the sign must touch the digits
        {"0007", 7},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},            // saturates
        {"-2147483648", -2147483647 - 1},
        {"-99999999999999999999999", -2147483647 - 1},
        {"99999999999999999999999999999999", 2147483647},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value, readInt(c.text)) << '"' << c.text << '"';
}

TEST(TextNumber, Reals) {
    // Digits may be missing on one side of the point but not on both. An incomplete exponent is
    // dropped and the number before it is kept. Values too large for a double stop at DBL_MAX and
    // do not become infinite.
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"120", 120.0},
        {" 120.5bpm", 120.5},
        {"-.5", -0.5},
        {"5.", 5.0},
        {"1e2", 100.0},
        {"1E+2x", 100.0},
        {"2.5e-1", 0.25},
        {"3e", 3.0},      // an exponent needs digits
        {"3e+", 3.0},
        {".", 0.0},
        {"inf", 0.0},
        {"nan", 0.0},
        {"0x10", 0.0},    // no hexadecimal: "0" and then text
        {"1e999", DBL_MAX},
        {"-1e999", -DBL_MAX},
        {"", 0.0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value, readReal(c.text)) << '"' << c.text << '"';
}

TEST(TextNumber, LinesEndAtLineFeedWithOptionalCarriageReturn) {
    // The last line has no line feed but still counts, and it loses its carriage return as well.
    std::istringstream in("a\r\nb\n\r\n\x82\xa0\rc\nlast\r");
    std::vector<std::string> lines;
    std::string line;
    while (readTextLine(in, line)) lines.push_back(line);
    // A carriage return inside a line stays; bytes are not transcoded.
    EXPECT_EQ((std::vector<std::string>{"a", "b", "", "\x82\xa0\rc", "last"}), lines);
}

TEST(TextNumber, LongLinesAreKeptWhole) {
    std::string big(10000, 'x');
    std::istringstream in(big + "\nnext\n");
    std::string line;
    ASSERT_TRUE(readTextLine(in, line));
    EXPECT_EQ(big, line);
    // The second read shows that the long line was consumed exactly up to its line feed.
    ASSERT_TRUE(readTextLine(in, line));
    EXPECT_EQ("next", line);
}

// A stream of "one\ntw" whose next read fails as `fail` says: by throwing std::bad_alloc,
// as a read does when memory runs out, or std::ios_base::failure, as a file read does on
// an I/O error.
class FailingBuffer : public std::streambuf {
public:
    // Exposes 6 of the 7 characters, leaving out the terminating null. The failure comes only once
    // those 6 are used up.
    explicit FailingBuffer(std::function<void()> fail) : fail_(std::move(fail)) { setg(text_, text_, text_ + 6); }

protected:
    int_type underflow() override {
        // Both tests pass a function that throws, so the return below is not reached in them.
        fail_();
        return traits_type::eof();
    }

private:
    std::function<void()> fail_;
    char text_[7] = "one\ntw";
};

TEST(TextNumber, RunningOutOfMemoryReachesTheCallerAReadErrorEndsTheLines) {
    std::string line;
    FailingBuffer outOfMemory([] { throw std::bad_alloc(); });
    std::istream a(&outOfMemory);
    // The first line lies complete in the buffer, so it is read without triggering the failure.
    ASSERT_TRUE(readTextLine(a, line));
    EXPECT_EQ("one", line);
    // A standard stream normally swallows such an exception and just sets its bad bit, so the
    // reader has to let this one through deliberately.
    EXPECT_THROW(readTextLine(a, line), std::bad_alloc);
    // The stream's exception mask must be as empty after the call as before it.
    EXPECT_EQ(std::ios::goodbit, a.exceptions());

    FailingBuffer readError([] { throw std::ios_base::failure("read error"); });
    std::istream b(&readError);
    ASSERT_TRUE(readTextLine(b, line));
    // The characters "tw" read before the error are not returned as a line.
    EXPECT_FALSE(readTextLine(b, line));
    EXPECT_TRUE(b.bad());
    EXPECT_EQ(std::ios::goodbit, b.exceptions());
    // The bad state persists, so a loop over the lines ends for good.
    EXPECT_FALSE(readTextLine(b, line));
}

}  // namespace
