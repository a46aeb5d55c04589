// Streams over one shared descriptor: each reads at its own position, seeks on its own,
// and closing one leaves the descriptor to the others.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/sequence/scratch_dir.h"
#include "voicebank/shared_file.h"

namespace {

// Two stdio streams are opened over one descriptor and their reads and seeks interleaved, so a
// shared file position would show up as wrong bytes. The test owns the descriptor and closes it
// itself after both streams.
TEST(SharedFile, StreamsReadAndSeekOnTheirOwn) {
    ScratchDir dir;
    const std::string path = dir.write("data.bin", "0123456789abcdef");
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    FILE* a = openSharedFile(fd);
    FILE* b = openSharedFile(fd);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Reads fill at most four bytes, so the fifth stays zero and ends the string.
    char buf[5] = {};
    ASSERT_EQ(std::fread(buf, 1, 4, a), 4u);
    EXPECT_EQ(std::string(buf), "0123");
    ASSERT_EQ(std::fseek(b, 10, SEEK_SET), 0);
    ASSERT_EQ(std::fread(buf, 1, 4, b), 4u);
    EXPECT_EQ(std::string(buf), "abcd");
    ASSERT_EQ(std::fread(buf, 1, 4, a), 4u);
    EXPECT_EQ(std::string(buf), "4567") << "a's position is its own";
    // The data is 16 bytes, so two before the end is 14 and only two bytes remain for the read of
    // four.
    ASSERT_EQ(std::fseek(a, -2, SEEK_END), 0);
    EXPECT_EQ(std::ftell(a), 14);
    EXPECT_EQ(std::fread(buf, 1, 4, a), 2u) << "a short read at the end";
    EXPECT_NE(std::feof(a), 0);
    // b read bytes 10 to 13 and stands at 14; one back is 13, the 'd'.
    ASSERT_EQ(std::fseek(b, -1, SEEK_CUR), 0);
    EXPECT_EQ(std::fgetc(b), 'd');
    EXPECT_NE(std::fseek(b, -100, SEEK_CUR), 0) << "before the start";
    EXPECT_EQ(std::fclose(a), 0);
    EXPECT_EQ(std::fgetc(b), 'e') << "the descriptor stays open for b";
    EXPECT_EQ(std::fclose(b), 0);
    EXPECT_EQ(::close(fd), 0);
    EXPECT_EQ(openSharedFile(-1), nullptr);
}

}  // namespace
