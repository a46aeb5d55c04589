#include "voicebank/voicebank_table.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/sequence/scratch_dir.h"

namespace {

const std::string kA = "\x82\xa0";  // あ in code page 932

class VoicebankTableTest : public ::testing::Test {
protected:
    void TearDown() override { VoicebankTable::instance().clear(); }
    ScratchDir dir;
};

void expectValues(const OtoEntry* e, int32_t offset, int32_t consonant, int32_t blank, int32_t pre,
                  int32_t overlap) {
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(offset, e->offset);
    EXPECT_EQ(consonant, e->consonant);
    EXPECT_EQ(blank, e->blank);
    EXPECT_EQ(pre, e->preUtterance);
    EXPECT_EQ(overlap, e->overlap);
}

TEST_F(VoicebankTableTest, Cp932NameIsTheKeyNotTheAlias) {
    ASSERT_TRUE(loadVoicebankTable(dir.write("oto.ini", kA + ".wav=a,45,120,-200,80,30\r\n")));
    expectValues(findVoice(kA), 45, 120, -200, 80, 30);
    EXPECT_EQ(nullptr, findVoice("a"));
    EXPECT_EQ(nullptr, findVoice(kA + " "));  // no normalisation of blanks
}

TEST_F(VoicebankTableTest, FieldRules) {
    std::string path = dir.write("oto.ini",
                                 "ka.wav=,10,20\n"
                                 "a.b.wav=x,1,2,3,4,5,6,7\n"
                                 "ka.wav=dup,99,99,99,99,99\n"
                                 "ki.wav=,12.5,7,,-3,4\n"
                                 "nodot,1,2,3,4,5\n"
                                 "bare");
    ASSERT_TRUE(loadVoicebankTable(path));
    expectValues(findVoice("ka"), 10, 20, 20, 20, 20);  // the last field repeats; first ka wins
    expectValues(findVoice("a"), 1, 2, 3, 4, 5);        // name ends at the first "."
    expectValues(findVoice("ki"), 12, 7, 0, -3, 4);
    // Without a "." the whole line is the name; without a "," the fields read the line.
    expectValues(findVoice("nodot,1,2,3,4,5"), 1, 2, 3, 4, 5);
    expectValues(findVoice("bare"), 0, 0, 0, 0, 0);
    // Every line is an entry, the shadowed duplicate included; no line end at the end
    // adds nothing.
    EXPECT_EQ(6u, VoicebankTable::instance().entries().size());
    EXPECT_EQ(nullptr, findVoice(""));
}

TEST_F(VoicebankTableTest, FinalLineEndAndEmptyFileGiveAnEmptyNamedEntry) {
    ASSERT_TRUE(loadVoicebankTable(dir.write("oto.ini", "ka.wav=,1,2,3,4,5\n")));
    EXPECT_EQ(2u, VoicebankTable::instance().entries().size());
    expectValues(findVoice(""), 0, 0, 0, 0, 0);

    ASSERT_TRUE(loadVoicebankTable(dir.write("empty.ini", "")));
    EXPECT_EQ(1u, VoicebankTable::instance().entries().size());
    EXPECT_NE(nullptr, findVoice(""));
    EXPECT_EQ(nullptr, findVoice("ka"));
}

TEST_F(VoicebankTableTest, SecondTableReplacesFirstAndFailedLoadKeepsIt) {
    ASSERT_TRUE(loadVoicebankTable(dir.write("one.ini", "ka.wav=,1,1,1,1,1\nsa.wav=,2,2,2,2,2")));
    ASSERT_TRUE(loadVoicebankTable(dir.write("two.ini", "sa.wav=,3,3,3,3,3")));
    EXPECT_EQ(nullptr, findVoice("ka"));
    expectValues(findVoice("sa"), 3, 3, 3, 3, 3);

    EXPECT_FALSE(loadVoicebankTable(dir.path("missing.ini")));
    EXPECT_FALSE(loadVoicebankTable(dir.path()));  // a directory opens but cannot be read
    EXPECT_FALSE(loadVoicebankTable(""));
    expectValues(findVoice("sa"), 3, 3, 3, 3, 3);
}

TEST_F(VoicebankTableTest, LongLinesAreReadWhole) {
    // Well past the usual 255 bytes: the name and all fields still come through.
    std::string name(400, 'n');
    ASSERT_TRUE(loadVoicebankTable(dir.write("oto.ini", name + ".wav=" + std::string(300, 'x') + ",1,2,3,4,5")));
    expectValues(findVoice(name), 1, 2, 3, 4, 5);
}

}  // namespace
