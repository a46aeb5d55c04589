/*
 * Dumps chunks of an STF file as text into memory and compares the whole output, header line
 * included.
 */
#include "stf/stf_dump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string dump(const stf::File& f, const std::string& chunk, const std::string& format, bool* found) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    stf::DumpOptions o;
    o.chunk = chunk;
    o.format = format;
    *found = stf::dumpChunk(f, o, out);
    // Buffer and size are final only once the stream is closed. The buffer then belongs to the
    // caller, who frees it after copying.
    std::fclose(out);
    std::string s(buf, size);
    std::free(buf);
    return s;
}

TEST(StfDump, OneLinePerFrameWithTimesAndTheLastChunkOfItsKind) {
    stf::File f;
    f.chunks.push_back(stf::f0Chunk({1, 2}, 5.0));
    // At weight 0.5, 150.5 is 301 whole steps and survives the encoding, while 0.1 is less than
    // one step and comes back as 0.
    f.chunks.push_back(stf::f0Chunk({0, 150.5, 0.1}, 2.5, 1024, 16, 0.5));  // read back * weight
    f.chunks.push_back(stf::dataChunk(stf::kAperiodicityId, {{-1.25, 0}, {-3, -40}}, 2.0));
    // Values pass through the file's encoding first, as a reader sees them.
    stf::File g;
    ASSERT_TRUE(stf::decode(stf::encode(f), &g));
    bool found = false;
    EXPECT_EQ(dump(g, "f0", "tsv", &found), "time_ms\tf0_hz\n0\t0\n2.5\t150.5\n5\t0\n");
    EXPECT_TRUE(found);
    EXPECT_EQ(dump(g, "ap", "csv", &found), "time_ms,ap_db_0,ap_db_1\n0,-1.25,0\n2,-3,-40\n");
    EXPECT_EQ(dump(g, "spectrogram", "tsv", &found), "");
    EXPECT_FALSE(found);
}

}  // namespace
