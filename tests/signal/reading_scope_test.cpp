// Naming the input that was being read when memory ran out: the name survives the
// unwinding to the handler at the top, and a finished read leaves no stale name.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "signal/reading_scope.h"

namespace {

void readThenRunOut() {
    ReadingScope outer("song.txt");
    {
        ReadingScope inner("vb/oto.ini");
        throw std::bad_alloc();
    }
}

TEST(ReadingScope, NamesTheInnermostInputAnExceptionLeft) {
    EXPECT_EQ(spFileBeingRead(), nullptr);
    {
        ReadingScope a("a.txt");
        EXPECT_STREQ(spFileBeingRead(), "a.txt");
        {
            ReadingScope b("b.txt");
            EXPECT_STREQ(spFileBeingRead(), "b.txt");
        }
        EXPECT_STREQ(spFileBeingRead(), "a.txt");
    }
    EXPECT_EQ(spFileBeingRead(), nullptr);

    try {
        readThenRunOut();
        FAIL() << "no exception";
    } catch (const std::bad_alloc&) {
        EXPECT_STREQ(spFileBeingRead(), "vb/oto.ini");
        testing::internal::CaptureStderr();
        EXPECT_EQ(spReportOutOfMemory("koe-stf"), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "koe-stf: out of memory while reading vb/oto.ini\n");
    }

    // An exception caught inside a scope that then ends normally is forgotten.
    {
        ReadingScope a("a.txt");
        try {
            ReadingScope b("b.txt");
            throw std::bad_alloc();
        } catch (const std::bad_alloc&) {
            EXPECT_STREQ(spFileBeingRead(), "b.txt");
        }
    }
    EXPECT_EQ(spFileBeingRead(), nullptr);
    testing::internal::CaptureStderr();
    spReportOutOfMemory("koe");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "koe: out of memory\n");
}

}  // namespace
