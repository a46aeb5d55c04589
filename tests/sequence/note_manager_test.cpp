#include "sequence/note_manager.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "sequence/messages.h"
#include "tests/sequence/scratch_dir.h"
#include "voicebank/voicebank_table.h"

namespace {

using Points = std::map<int32_t, int32_t>;

// Hands lines to the note list the way the reader does: block headers to the begin calls,
// everything else split at the first "=".
void feed(NoteManager& notes, std::initializer_list<std::string> lines) {
    for (const std::string& line : lines) {
        if (line.rfind("[ID#", 0) == 0) {
            notes.beginNoteBlock(std::stoi(line.substr(4)));
        } else if (line.rfind("[h#", 0) == 0) {
            notes.beginHandleBlock(std::stoi(line.substr(3)));
        } else {
            size_t eq = line.find('=');
            EXPECT_TRUE(notes.parseLine(line.substr(0, eq), line.substr(eq + 1)));
        }
    }
}

class NoteManagerTest : public ::testing::Test {
protected:
    void TearDown() override { VoicebankTable::instance().clear(); }
    void loadTable(const std::string& text) { ASSERT_TRUE(loadVoicebankTable(dir.write("oto.ini", text))); }
    std::string noTarget(const std::string& key) { return std::string(msg::kNoPropertyTarget) + key + "\n"; }

    ScratchDir dir;
    std::ostringstream out;
    NoteManager notes{out};
};

TEST_F(NoteManagerTest, WorkedTimingAndOverlapLinks) {
    loadTable("a.wav=,0,0,0,50,0\nb.wav=,0,0,0,60,30");
    feed(notes, {"480=ID#0", "960=ID#1", "[ID#0]", "Length=480", "Lyric=a", "[ID#1]", "Length=480", "Lyric=b"});
    ASSERT_TRUE(notes.finalizeNotes(120.0, 1.0));
    const Note* n = notes.findNote(0);
    const Note* m = notes.findNote(1);
    EXPECT_EQ(450, n->startFrame);
    EXPECT_EQ(970, n->endFrame);  // 450 + 550 + trunc(30 - 60)
    EXPECT_EQ(940, m->startFrame);
    EXPECT_EQ(1500, m->endFrame);
    EXPECT_TRUE(n->overlapsNext && m->overlappedByPrevious);
    EXPECT_FALSE(n->overlappedByPrevious || m->overlapsNext);
    EXPECT_EQ(m, n->next);
    EXPECT_EQ(n, m->previous);
    EXPECT_EQ(nullptr, m->next);
    EXPECT_EQ(1500, notes.lastEndFrame());
    // Inside the overlap the earlier note sounds; the end frame is exclusive.
    struct Case {
        int32_t frame;
        const Note* note;
    } cases[] = {{449, nullptr}, {450, n}, {940, n}, {969, n}, {970, m}, {1499, m}, {1500, nullptr}};
    for (const Case& c : cases) EXPECT_EQ(c.note, notes.noteAtFrame(c.frame)) << "frame " << c.frame;
    EXPECT_EQ("", out.str());
}

TEST_F(NoteManagerTest, TimingRules) {
    // Block values win over the table; dynamics scale the pre-utterance; a gap leaves the
    // notes unlinked; an unknown lyric zeroes the voicebank values, block values included.
    loadTable("a.wav=,11,22,33,50,40");
    feed(notes, {"0=ID#0", "1920=ID#1", "3840=ID#2",
                 "[ID#0]", "Length=480", "Lyric=a", "PreUtterance=20",
                 "[ID#1]", "Length=480", "Lyric=a", "Dynamics=0",
                 "[ID#2]", "Length=480", "Lyric=zz", "PreUtterance=70", "VoiceOverlap=9"});
    ASSERT_TRUE(notes.finalizeNotes(120.0, 1.0));
    const Note* a = notes.findNote(0);
    const Note* b = notes.findNote(1);
    const Note* c = notes.findNote(2);
    EXPECT_EQ(-20, a->startFrame);  // before the song's first frame
    EXPECT_EQ(500, a->endFrame);
    EXPECT_EQ(40, a->voiceOverlap);
    EXPECT_EQ(11, a->offset);
    EXPECT_EQ(22, a->consonant);
    EXPECT_EQ(33, a->blank);
    EXPECT_EQ(2000 - 100, b->startFrame);  // dynamics 0 doubles the pre-utterance
    EXPECT_EQ(2500, b->endFrame);
    EXPECT_FALSE(a->overlapsNext || b->overlapsNext || c->overlappedByPrevious);
    EXPECT_EQ(0, c->preUtterance);
    EXPECT_EQ(0, c->voiceOverlap);
    EXPECT_EQ(0, c->offset);
    EXPECT_EQ(4000, c->startFrame);  // at the note-on
    EXPECT_EQ(4500, c->endFrame);
    EXPECT_EQ(std::string(msg::kLyricNotInTable) + "zz\n", out.str());

    NoteManager empty{out};
    EXPECT_FALSE(empty.finalizeNotes(120.0, 1.0));
    EXPECT_EQ(-1, empty.lastEndFrame());
    EXPECT_EQ(nullptr, empty.noteAtFrame(0));
}

TEST_F(NoteManagerTest, PropertiesAndUnsetValues) {
    feed(notes, {"0=ID#0", "480=ID#1", "960=ID#2",
                 "[ID#0]", "Length=480", "VibratoHandle=h#0",
                 "[ID#1]", "Note#=200", "Dynamics=300", "DEMaccent=-1", "DEMdecGainRate=70",
                 "Length=240", "VibratoDelay=100", "Lyric=\x82\xa0 x=y", "Bogus=1",
                 "[ID#2]", "Note#=256",
                 "[h#0]", "StartDepth=64"});
    const Note* a = notes.findNote(0);
    EXPECT_EQ(60, a->noteNumber);
    EXPECT_EQ(64, a->dynamics);
    EXPECT_EQ(50, a->accent);
    EXPECT_EQ(50, a->decGainRate);
    EXPECT_EQ(480, a->vibratoDelay);  // from Length
    EXPECT_EQ("", a->lyric);
    EXPECT_EQ(kNotGiven, a->preUtterance);
    EXPECT_EQ((Points{{0, 0}, {480, 64}}), a->vibratoDepth.points());  // at the note's end
    EXPECT_EQ((Points{{0, 0}}), a->vibratoRate.points());

    const Note* b = notes.findNote(1);
    EXPECT_EQ(kMaxNoteNumber, b->noteNumber);  // beyond the note table: the top note
    EXPECT_EQ(44, b->dynamics);                // low 8 bits
    EXPECT_EQ(255, b->accent);
    EXPECT_EQ(70, b->decGainRate);
    EXPECT_EQ(100, b->vibratoDelay);  // a later VibratoDelay overrides Length's
    EXPECT_EQ(240, b->length);
    EXPECT_EQ("\x82\xa0 x=y", b->lyric);
    EXPECT_EQ(0, notes.findNote(2)->noteNumber);  // 256 keeps its low 8 bits
    EXPECT_EQ(std::string(msg::kUnknownProperty) + "Bogus\n", out.str());
}

TEST_F(NoteManagerTest, BlocksWithoutATarget) {
    feed(notes, {"0=ID#5", "0=ID#6",  // same clock: the second note is dropped unregistered
                 "480=ID#7", "960=ID#7",  // same number: the first note keeps it
                 "Length=1",              // before any block header
                 "[ID#6]", "Length=2",
                 "[ID#7]", "Length=3",
                 "[ID#5]", "Type=Anote", "Type=Singer", "Length=4",
                 "[ID#5]", "Lyric=x"});
    EXPECT_EQ(2u, notes.notes().size());  // 480 and 960; clock 0 was removed as a singer
    EXPECT_EQ(nullptr, notes.findNote(5));
    EXPECT_EQ(nullptr, notes.findNote(6));
    EXPECT_EQ(3, notes.findNote(7)->length);
    EXPECT_EQ(480, notes.findNote(7)->clock);
    EXPECT_EQ(0, notes.notes().at(960)->length);
    EXPECT_EQ(noTarget("Length") + noTarget("Length") + noTarget("Length") + noTarget("Lyric"), out.str());
}

TEST_F(NoteManagerTest, HandleBlocks) {
    feed(notes, {"0=ID#0", "960=ID#1",
                 "[ID#0]", "Length=480", "VibratoDelay=120", "LyricHandle=h#0", "VibratoHandle=h#1",
                 "[ID#1]", "Length=480", "VibratoHandle=h#1",  // already taken by note 0
                 "[h#0]", "L0=\"\x82\xa0\",a,0,0,0",
                 "[h#1]", "StartDepth=64", "DepthBPX=0,1", "DepthBPY=10,20,30",
                 "StartRate=50", "RateBPY=5,6", "Unknown=1",
                 "[h#9]", "L0=\"zz\"", "DepthBPX=7"});  // nothing refers to h#9
    const Note* a = notes.findNote(0);
    EXPECT_EQ("\x82\xa0", a->lyric);
    // Two X entries against three Y entries: one point from the loop, one from the rest;
    // the x = 0 point replaces StartDepth's.
    EXPECT_EQ((Points{{0, 0}, {120, 10}, {480, 20}}), a->vibratoDepth.points());
    // RateBPY pairs with what DepthBPY left of the X list ("1").
    EXPECT_EQ((Points{{0, 0}, {120, 50}, {480, 5}}), a->vibratoRate.points());
    EXPECT_EQ((Points{{0, 0}}), notes.findNote(1)->vibratoDepth.points());
    EXPECT_EQ("", notes.findNote(1)->lyric);
    EXPECT_EQ("", out.str());
}

TEST_F(NoteManagerTest, LyricQuoting) {
    const std::pair<std::string, std::string> cases[] = {
        {"\"\x82\xa0\",a,0", "\x82\xa0"},
        {"\"ka", "ka"},       // no closing quote: to the end
        {"ka\",x", "a"},      // no opening quote: the first byte is lost
        {"", ""},
        {"\"", ""},
    };
    feed(notes, {"0=ID#0", "[ID#0]", "L=h#3"});
    for (const auto& [value, lyric] : cases) {
        notes.beginHandleBlock(3);
        notes.parseLine("L0", value);
        EXPECT_EQ(lyric, notes.findNote(0)->lyric) << value;
    }
}

TEST_F(NoteManagerTest, SingerRemovalDropsItsHandles) {
    feed(notes, {"0=ID#0", "480=ID#1",
                 "[ID#0]", "VibratoHandle=h#4", "Type=Singer",
                 "[ID#1]", "VibratoHandle=h#4",  // free again after the removal
                 "[h#4]", "StartDepth=9"});
    EXPECT_EQ(nullptr, notes.findNote(0));
    EXPECT_EQ((Points{{0, 9}}), notes.findNote(1)->vibratoDepth.points());
}

TEST_F(NoteManagerTest, ExtremeNumbersSaturate) {
    // Clocks, lengths and breakpoints at the ends of the 32-bit range, and a tempo that
    // puts frames far outside it: every result saturates (the sanitizer build checks that
    // nothing overflows on the way).
    feed(notes, {"2147483647=ID#0", "-2147483648=ID#1",
                 "[ID#0]", "Length=2147483647", "VibratoDelay=-2147483648", "VH=h#0",
                 "PreUtterance=-2147483648", "VoiceOverlap=2147483646",
                 "[ID#1]", "Length=99999999999", "PreUtterance=2147483647", "Lyric=a",
                 "[h#0]", "DepthBPX=2147483647,-2147483648,1", "DepthBPY=1,2,3"});
    loadTable("a.wav=,0,0,0,2147483647,2147483647");
    EXPECT_EQ((Points{{-2147483647 - 1, 2}, {0, 0}, {2147483647, 3}}), notes.findNote(0)->vibratoDepth.points());
    ASSERT_TRUE(notes.finalizeNotes(0.001, 1.0));
    const Note* first = notes.findNote(1);
    const Note* second = notes.findNote(0);
    EXPECT_EQ(-2147483647 - 1, first->startFrame);
    EXPECT_EQ(2147483647, first->endFrame);
    EXPECT_EQ(2147483647, second->startFrame);
    EXPECT_EQ(2147483647, second->endFrame);
    EXPECT_FALSE(first->overlapsNext);
    EXPECT_EQ(first, notes.noteAtFrame(0));
    NoteManager zeroTempo{out};
    feed(zeroTempo, {"480=ID#0", "[ID#0]", "Length=480"});
    ASSERT_TRUE(zeroTempo.finalizeNotes(0.0, 0.0));  // division by zero: saturated frames
    zeroTempo.noteAtFrame(0);
}

// Plain walk over the notes in clock order, the reference for noteAtFrame.
const Note* walk(const NoteManager& notes, int32_t frame) {
    for (const auto& entry : notes.notes()) {
        if (entry.second->startFrame <= frame && frame < entry.second->endFrame) return entry.second.get();
    }
    return nullptr;
}

TEST_F(NoteManagerTest, NoteAtFrameMatchesThePlainWalk) {
    std::mt19937 rng(7);
    std::string table;
    for (int i = 0; i < 8; ++i) {
        std::ostringstream line;
        line << 's' << i << ".wav=,0,0,0," << rng() % 300 << ',' << static_cast<int>(rng() % 400) - 150 << '\n';
        table += line.str();
    }
    loadTable(table);
    for (int round = 0; round < 20; ++round) {
        NoteManager list{out};
        int32_t clock = 0;
        for (int i = 0; i < 60; ++i) {
            clock += static_cast<int32_t>(rng() % 700);
            list.parseLine(std::to_string(clock), "ID#" + std::to_string(i));
            list.beginNoteBlock(i);
            list.parseLine("Length", std::to_string(rng() % 900));
            std::string lyric = "s";
            lyric += std::to_string(rng() % 9);  // s8 is missing
            list.parseLine("Lyric", lyric);
            list.parseLine("Dynamics", std::to_string(rng() % 128));
        }
        ASSERT_TRUE(list.finalizeNotes(60.0 + rng() % 120, 1.0));
        int32_t last = list.lastEndFrame() + 50;
        for (int32_t f = -400; f <= last; ++f) ASSERT_EQ(walk(list, f), list.noteAtFrame(f)) << f;
        for (int i = 0; i < 2000; ++i) {  // random order
            int32_t f = static_cast<int32_t>(rng() % (last + 500)) - 400;
            ASSERT_EQ(walk(list, f), list.noteAtFrame(f)) << f;
        }
    }
}

}  // namespace
