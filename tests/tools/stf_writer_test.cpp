/*
 * Checks the STF encoder, decoder and file writer against each other and against byte sequences
 * written out by hand. Most tests build a small file in memory, encode it and look at the bytes or
 * decode them again. The header test fixes the layout itself, so the round trips cannot hide a
 * mistake that encoder and decoder share there. The last two tests go through the disk and take
 * the in-memory encoding as the reference for what was written.
 */
#include "stf/stf_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Builds one chunk of each kind: text, F0, spectrogram and raw. The values are small whole
// numbers, so they come back exactly at the bit widths and weights used here.
stf::File sample(stf::ByteOrder order, int16_t bits, double weight) {
    stf::File f;
    f.order = order;
    f.samplingFrequency = 48000;
    stf::Chunk t;
    t.isText = true;
    t.text.id = "CHKL";
    t.text.text = "abc";
    f.chunks.push_back(t);
    f.chunks.push_back(stf::f0Chunk({0, 150, 152}, 1.0, 1024, bits, weight));
    f.chunks.push_back(stf::dataChunk(stf::kSpectrogramId, {{1, 2}, {3, 4}, {5, 6}}, 2.0, 512, bits, weight));
    // The raw chunk takes 9 bytes when encoded: 4 of id, 4 of size and 1 of data. The truncation
    // test relies on that count.
    stf::Chunk raw;
    raw.isRaw = true;
    raw.rawId = "XTRA";
    raw.rawSize = 1;
    raw.rawBytes = {9};
    f.chunks.push_back(raw);
    return f;
}

TEST(StfWriter, HeaderLayoutInBothOrders) {
    const std::vector<uint8_t> le = stf::encode(sample(stf::ByteOrder::Little, 64, 1.0));
    const std::vector<uint8_t> be = stf::encode(sample(stf::ByteOrder::Big, 64, 1.0));
    // The last four header bytes are the sampling frequency: 48000 is 0xBB80, stored as 80 BB 00
    // 00 or 00 00 BB 80.
    const std::vector<uint8_t> leHead = {'S', 'T', 'R', 'T', 0xFF, 0xFE, 8, 0, 0, 0, 0, 0, 1, 0,
                                         0x80, 0xBB, 0, 0};
    const std::vector<uint8_t> beHead = {'S', 'T', 'R', 'T', 0xFE, 0xFF, 0, 0, 0, 8, 0, 0, 0, 1,
                                         0, 0, 0xBB, 0x80};
    EXPECT_EQ(std::vector<uint8_t>(le.begin(), le.begin() + 18), leHead);
    EXPECT_EQ(std::vector<uint8_t>(be.begin(), be.begin() + 18), beHead);
    // Text chunk: id, size 3, the bytes without terminator.
    EXPECT_EQ(std::vector<uint8_t>(le.begin() + 18, le.begin() + 29),
              (std::vector<uint8_t>{'C', 'H', 'K', 'L', 3, 0, 0, 0, 'a', 'b', 'c'}));
    // F0 chunk size 30 + 3 * 8, spectrogram 30 + 6 * 8, raw chunk as given.
    EXPECT_EQ(le.size(), 18u + 11u + (8 + 54) + (8 + 78) + 9u);
}

TEST(StfWriter, DecodeRestoresEveryChunk) {
    for (stf::ByteOrder order : {stf::ByteOrder::Little, stf::ByteOrder::Big}) {
        // The width 33 is not a whole number of bytes, unlike the other four.
        for (int16_t bits : {16, 24, 32, 33, 64}) {
            const std::vector<uint8_t> bytes = stf::encode(sample(order, bits, 2.0));
            stf::File back;
            ASSERT_TRUE(stf::decode(bytes, &back));
            EXPECT_EQ(back.order, order);
            EXPECT_EQ(back.samplingFrequency, 48000);
            // This has to stop the test on a mismatch, because the lines below index the chunks.
            ASSERT_EQ(back.chunks.size(), 4u);
            EXPECT_TRUE(back.chunks[0].isText);
            EXPECT_EQ(back.chunks[1].data.values, (std::vector<double>{0, 150, 152})) << bits;
            // The order is the number of values in a row, and the rows are stored one after
            // another: three rows of two become 1 to 6.
            EXPECT_EQ(back.chunks[2].data.order, 2);
            EXPECT_EQ(back.chunks[2].data.values, (std::vector<double>{1, 2, 3, 4, 5, 6})) << bits;
            EXPECT_TRUE(back.chunks[3].isRaw);
            // Encoding the decoded file again also covers what is not compared above, such as the
            // weight and the frame shift.
            EXPECT_EQ(stf::encode(back), bytes) << bits;
        }
    }
}

TEST(StfWriter, DecodeKeepsOddChunksRaw) {
    std::vector<uint8_t> bytes = stf::encode(sample(stf::ByteOrder::Little, 64, 1.0));
    // Dropping 9 bytes removes the raw chunk, and 20 more leave 58 of the spectrogram's 78 bytes.
    bytes.resize(bytes.size() - 9 - 20);  // cut inside the spectrogram
    stf::File back;
    ASSERT_TRUE(stf::decode(bytes, &back));
    ASSERT_EQ(back.chunks.size(), 3u);
    EXPECT_TRUE(back.chunks[2].isRaw);
    // The declared size stays apart from the bytes present, so encoding can reproduce the cut file
    // exactly.
    EXPECT_EQ(back.chunks[2].rawSize, 78);
    EXPECT_EQ(back.chunks[2].rawBytes.size(), 58u);
    EXPECT_EQ(stf::encode(back), bytes);
    // One byte less than the 18-byte header is refused.
    EXPECT_FALSE(stf::decode(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 17), &back));
    // This is the first byte of the byte order mark. With 0 there, the mark matches neither order.
    bytes[4] = 0;
    std::string error;
    EXPECT_FALSE(stf::decode(bytes, &back, &error));
    EXPECT_FALSE(error.empty());
}

TEST(StfWriter, IntegersAreRoundedHalfUpAndLimited) {
    stf::File f;
    f.chunks.push_back(stf::f0Chunk({2.5, -2.5, 1e9, -1e9}, 1.0, 1024, 16));
    stf::File back;
    ASSERT_TRUE(stf::decode(stf::encode(f), &back));
    // Halves go towards positive infinity, so 2.5 gives 3 but -2.5 gives -2. Values beyond 16 bits
    // stop at the nearest limit instead of wrapping round.
    EXPECT_EQ(back.chunks[0].data.values, (std::vector<double>{3, -2, 32767, -32768}));
}

TEST(StfWriter, WriteReplacesTheTargetWhole) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "koe-stf-writer-test";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "a.stf").string();
    std::string error;
    ASSERT_TRUE(stf::write(sample(stf::ByteOrder::Big, 24, 1.0), path, &error)) << error;
    EXPECT_EQ(std::filesystem::file_size(path), stf::encode(sample(stf::ByteOrder::Big, 24, 1.0)).size());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no temporary left
    // The parent directory does not exist, so the write must fail and give a message.
    EXPECT_FALSE(stf::write(stf::File{}, (dir / "missing" / "b.stf").string(), &error));
    EXPECT_FALSE(error.empty());
    std::filesystem::remove_all(dir);
}

TEST(StfWriter, WrittenFileHoldsTheEncodedBytesAcrossManyBlocks) {
    // Several MiB of 3-byte samples, so that samples straddle the writer's blocks, with
    // text and raw chunks between them.
    stf::File f = sample(stf::ByteOrder::Big, 24, 2.0);
    std::vector<std::vector<double>> rows(2000, std::vector<double>(513));
    // The values run from -150000 to 149999, well within 24 bits even with the weight of 2.
    // Neighbouring values differ, so a lost or repeated block shows up.
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t j = 0; j < rows[i].size(); ++j) rows[i][j] = static_cast<double>((i * 7919 + j * 104729) % 300000) - 150000.0;
    // This chunk alone holds 2000 * 513 * 3 = 3078000 bytes of samples.
    f.chunks.insert(f.chunks.begin() + 2, stf::dataChunk("AP  ", rows, 1.0, 1024, 24, 2.0));
    f.chunks.push_back(stf::dataChunk(stf::kSpectrogramId, rows, 1.0, 1024, 64, 1.0));
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "koe-stf-writer-blocks";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "a.stf").string();
    ASSERT_TRUE(stf::write(f, path));
    const std::vector<uint8_t> expected = stf::encode(f);
    // The buffer takes its size from the file, so missing or surplus bytes also make the
    // comparison fail.
    std::vector<uint8_t> got(std::filesystem::file_size(path));
    FILE* in = std::fopen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(std::fread(got.data(), 1, got.size(), in), got.size());
    std::fclose(in);
    EXPECT_TRUE(got == expected) << got.size() << " bytes written, " << expected.size() << " encoded";
    std::filesystem::remove_all(dir);
}

}  // namespace
