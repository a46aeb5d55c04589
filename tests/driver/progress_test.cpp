#include "driver/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Runs one report with the progress stream redirected and returns what it wrote.
std::string reportText(int32_t kind, int32_t percent, int* result) {
    FILE* f = std::tmpfile();
    FILE* previous = setProgressStream(f);
    *result = reportProgress(nullptr, kind, percent, nullptr);
    setProgressStream(previous);
    std::rewind(f);
    std::string s;
    int c;
    while ((c = std::fgetc(f)) != EOF) s.push_back(static_cast<char>(c));
    std::fclose(f);
    return s;
}

TEST(ReportProgress, LinesPerKindAndPercent) {
    struct Case {
        int32_t kind, percent;
        const char* expected;
    };
    const Case cases[] = {
        {1, 0, "STRAIGHT F0: 0 %\r"},
        {4, 50, "STRAIGHT AP: 50 %\r"},
        {16, 99, "STRAIGHT spectrogram: 99 %\r"},
        {64, 7, "STRAIGHT synthesis: 7 %\r"},
        // The finished stage ends its line; so does anything past 100.
        {64, 100, "STRAIGHT synthesis: 100 %\r\n"},
        {1, 120, "STRAIGHT F0: 120 %\r\n"},
        {64, -3, "STRAIGHT synthesis: -3 %\r"},
        // Other kinds, combined kinds included, write nothing, not even the line end.
        {128, 100, ""},
        {2, 50, ""},
        {0, 100, ""},
        {65, 100, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " percent " << c.percent);
        int result = 0;
        EXPECT_EQ(reportText(c.kind, c.percent, &result), c.expected);
        EXPECT_EQ(result, 1);
    }
}

TEST(ReportProgress, StreamDefaultsToStandardError) {
    EXPECT_EQ(setProgressStream(nullptr), stderr);
    FILE* f = std::tmpfile();
    setProgressStream(f);
    EXPECT_EQ(setProgressStream(nullptr), f);
    EXPECT_EQ(setProgressStream(nullptr), stderr);
    std::fclose(f);
}

}  // namespace
