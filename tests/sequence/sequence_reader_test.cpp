/*
 * Runs readSequence from song text to finished model and checks both the model and the exact text
 * printed. The fixture puts a voice table into a scratch directory that is also the working
 * directory, so songs, tables and defaults are named by relative paths. A test writes a song,
 * queues console answers in a string stream and calls the reader, which takes tempo and table from
 * the song, then from defaultSetting.ini, then from the console. Because output is compared whole,
 * an extra question or message fails a test just as a missing one does.
 */
#include "sequence/sequence_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "sequence/event_manager.h"
#include "sequence/messages.h"
#include "sequence/note_manager.h"
#include "sequence/sequence_model.h"
#include "tests/sequence/scratch_dir.h"

namespace {

// Each test works in its own directory, so "defaultSetting.ini" is the test's own.
class SequenceReaderTest : public ::testing::Test {
protected:
    // Relative paths work here because dir, a member, has already entered the scratch directory
    // before this body runs. The table holds two entries, the second with a two-byte name and no
    // line end after it.
    SequenceReaderTest() {
        std::filesystem::create_directory("voice");
        dir.write("voice/oto.ini", "a.wav=,0,0,0,0,0\n\x82\xa0.wav=,0,0,0,0,0");
        std::filesystem::create_directory("other");
    }
    bool read(const std::string& song, const std::string& answers = "") {
        dir.write("song.txt", song);
        return readPath("song.txt", answers);
    }
    // str() replaces the text but keeps the stream's state flags, so a test that has read console
    // to its end needs a fresh stream for another read with answers.
    bool readPath(const std::string& path, const std::string& answers = "") {
        console.str(answers);
        return readSequence(model, path, 1.0, console, out);
    }
    // Looks a note up by the number in its ID#n, whereas notes() is keyed by clock.
    const Note* note(int32_t id) { return model.noteList()->findNote(id); }

    // Declared first, so it is destroyed last: the directory outlives the other members.
    ScratchDir dir{true};
    SequenceModel model;
    std::istringstream console;
    std::ostringstream out;
};

// Gives both tempo and table, so a song starting with it leaves nothing to ask for.
const std::string kHead = "[Tempo]\n120\n[oto.ini]\nvoice/oto.ini\n";
const std::string kOneNote = "[EventList]\n480=ID#0\n960=EOS\n[ID#0]\nLength=480\nLyric=a\n";

TEST_F(SequenceReaderTest, ReadsAWholeSong) {
    // Lines end in CR LF except the last, which has no line end, and both forms must parse. The
    // [DynamicsBPList] points are deliberately out of clock order.
    std::string song =
        "// a comment\r\n"
        "[Tempo]\r\n120\r\n"
        "[oto.ini]\r\nvoice/oto.ini\r\n"
        "\r\n"
        "[EventList]\r\n0=ID#0\r\n480=ID#1\r\n960=EOS\r\n"
        "[ID#0]\r\nType=Anote\r\nLength=480\r\nLyric=\x82\xa0\r\nNote#=69\r\nVibratoHandle=h#0\r\n"
        "[ID#1]\r\nLength=480\r\nLyric=a\r\n"
        "[h#0]\r\nStartDepth=30\r\n"
        "[DynamicsBPList]\r\n960=10\r\n480=20\r\n"
        "[GenderFactorBPList]\r\n0=70";
    ASSERT_TRUE(read(song));
    EXPECT_EQ("", out.str());
    EXPECT_EQ(120.0, model.tempo);
    EXPECT_EQ("voice/", model.voicebankDir);
    // 960 ticks at 120 beats per minute are two beats, or 1000 ms, which makes 1000 frames at the
    // period of 1.0 passed by the fixture.
    EXPECT_EQ(1000, model.lastFrame);
    EXPECT_EQ(2u, model.noteList()->notes().size());
    EXPECT_EQ("\x82\xa0", note(0)->lyric);
    EXPECT_EQ(69, note(0)->noteNumber);
    EXPECT_EQ(30, note(0)->vibratoDepth.valueAt(480));
    EXPECT_EQ(500, note(1)->startFrame);
    // Clock 700 lies between the points at 480 and 960, so the value set at 480 still holds
    // although its line came second.
    EXPECT_EQ(20, model.section("[DynamicsBPList]")->valueAt(700));
    // Before the first point the list answers with its default.
    EXPECT_EQ(64, model.section("[DynamicsBPList]")->valueAt(0));
    EXPECT_EQ(70, model.section("[GenderFactorBPList]")->valueAt(0));
}

TEST_F(SequenceReaderTest, LineRulesApplyInOrder) {
    // kOneNote ends inside [ID#0], so the first added lines still belong to note 0. Its
    // VibratoHandle link is what later lets the L0 line, read under handle 0, replace that note's
    // lyric.
    std::string song = kHead + kOneNote +
                       "VibratoHandle=h#0\n"
                       "Lyric=EOS\n"             // an end marker anywhere: never a lyric
                       "[EOS]\n"                 // nor a section header
                       "Lyric=[h#5]\n"           // a handle header anywhere (number from byte 4 on: 0)
                       "L0=\"\x82\xa0\"\n"       // so this reaches note 0 through handle 0
                       "Type[ID#\n"              // a note header anywhere (number 0): back to note 0
                       "Note#=70\n"
                       "[Tempo]\n[EventList]\n"  // the value line is never classified: tempo 0
                       "[Tempo]\n90\n"           // the last one counts
                       "[oto.ini]\n// no comment\n"  // a failed load: the table is asked for
                       "[Common]\n"
                       " // blanks first: a key=value line\n"
                       "Lyric=ignored\n";
    ASSERT_TRUE(read(song, "voice/oto.ini\n"));
    // The load failure is printed when its line is reached, but the question comes after the last
    // line of the song. The two lines below [Common] are each reported under that name; the header
    // itself is not.
    EXPECT_EQ(std::string(msg::kTableLoadFailedWithPath) + "// no comment\n" +
                  msg::kUnexpectedLineHead + "song.txt" + msg::kUnexpectedLineTail + "[Common]\n" +
                  msg::kUnexpectedLineHead + "song.txt" + msg::kUnexpectedLineTail + "[Common]\n" +
                  msg::kAskTable,
              out.str());
    EXPECT_EQ(90.0, model.tempo);
    EXPECT_EQ("\x82\xa0", note(0)->lyric);
    EXPECT_EQ(70, note(0)->noteNumber);
    // One beat lasts 60000 / 90 = 666.67 ms and the fraction is dropped. The final tempo counts,
    // although the events were read while it was 120.
    EXPECT_EQ(666, note(0)->startFrame);  // 480 ticks at 90 beats per minute
    EXPECT_EQ(nullptr, model.section("[EOS]"));
}

TEST_F(SequenceReaderTest, LinesOutsideKnownSectionsAreReportedOncePerLine) {
    std::string song = "before=any section\n[Other]\na=1\nb\n\n// note\n" + kHead + kOneNote;
    ASSERT_TRUE(read(song));
    std::string tail = std::string(msg::kUnexpectedLineHead) + "song.txt" + msg::kUnexpectedLineTail;
    // Three reports: one with an empty section name for the line before the first header, and one
    // each for a=1 and b. The empty line and the comment add none.
    EXPECT_EQ(tail + "\n" + tail + "[Other]\n" + tail + "[Other]\n", out.str());
}

TEST_F(SequenceReaderTest, RejectedLineStopsWithItsLineNumber) {
    struct Rejecting : EventManager {
        bool parseLine(std::string_view, std::string_view) override { return false; }
    } rejecting;
    // The map holds a plain pointer to a local object, so the entry is erased below before that
    // object goes out of scope.
    model.sections["[Strict]"] = &rejecting;
    // Comments, empty lines and the value lines of [Tempo] and [oto.ini] all count.
    ASSERT_FALSE(read("// c\n\n" + kHead + "[Strict]\nx=1\n" + kOneNote));
    EXPECT_EQ(std::string("8") + msg::kLineRejected + "\n", out.str());
    model.sections.erase("[Strict]");
}

TEST_F(SequenceReaderTest, UnreadableSequenceFile) {
    for (const std::string path : {"missing.txt", "other"}) {  // a directory opens but does not read
        out.str("");
        EXPECT_FALSE(readPath(path, "voice/oto.ini\n120\n")) << path;
        EXPECT_EQ(path + msg::kSequenceOpenFailed + "\n", out.str());  // no defaults, no questions
    }
    // Usable answers were on offer, yet the tempo keeps its initial value because reading stopped
    // first.
    EXPECT_EQ(0.0, model.tempo);
}

TEST_F(SequenceReaderTest, EmptyFileAsksBothThenFindsNoNotes) {
    // The first line answers the table question. For the tempo, blank lines are skipped, and so
    // are the leading space and the text after the number. Both answers stay in the model although
    // the read fails for lack of notes.
    EXPECT_FALSE(read("", "voice/oto.ini\n  \n\n 100 beats\n"));
    EXPECT_EQ(std::string(msg::kAskTable) + msg::kAskTempo + msg::kNoNotes + "\n", out.str());
    EXPECT_EQ(100.0, model.tempo);
    EXPECT_EQ("voice/", model.voicebankDir);
    EXPECT_EQ(-1, model.lastFrame);
}

// A table that fails to load ends the read before the tempo is asked for, even with 120 waiting.
// Zero is refused like text, and a [Tempo] header with no value line after it counts as no tempo
// given.
TEST_F(SequenceReaderTest, ConsoleAnswersThatFail) {
    struct Case {
        const char* song;
        const char* answers;
        std::string output;
    } cases[] = {
        {"", "missing/oto.ini\n120\n", std::string(msg::kAskTable) + msg::kTableLoadFailed + "\n"},
        {"", "", std::string(msg::kAskTable) + msg::kTableLoadFailed + "\n"},
        {"[oto.ini]\nvoice/oto.ini\n", "abc\n", std::string(msg::kAskTempo) + msg::kBadInput + "\n"},
        {"[oto.ini]\nvoice/oto.ini\n", "0.0\n", std::string(msg::kAskTempo) + msg::kBadInput + "\n"},
        {"[oto.ini]\nvoice/oto.ini\n[Tempo]", "", std::string(msg::kAskTempo) + msg::kBadInput + "\n"},
    };
    // Each case gets its own model and streams, so nothing carries over. kOneNote comes first so
    // that missing notes cannot be the cause of a failure.
    for (const Case& c : cases) {
        SequenceModel fresh;
        dir.write("song.txt", kOneNote + c.song);
        std::istringstream answers(c.answers);
        std::ostringstream output;
        EXPECT_FALSE(readSequence(fresh, "song.txt", 1.0, answers, output)) << c.song << c.answers;
        EXPECT_EQ(c.output, output.str()) << c.song << c.answers;
    }
}

TEST_F(SequenceReaderTest, DefaultsFileFillsWhatTheSequenceLeavesOpen) {
    // The first line names the table and the second gives the tempo.
    dir.write("defaultSetting.ini", "voice/oto.ini\r\n75\r\n");
    // The named table does not load: one message, then the defaults' table, no question.
    ASSERT_TRUE(read("[oto.ini]\nmissing/oto.ini\n" + kOneNote));
    EXPECT_EQ(std::string(msg::kTableLoadFailedWithPath) + "missing/oto.ini\n", out.str());
    EXPECT_EQ("voice/", model.voicebankDir);
    EXPECT_EQ(75.0, model.tempo);

    // With both given by the sequence, the defaults are read and ignored.
    SequenceModel second;
    // This table does not exist, so the empty output below shows that an unneeded default is not
    // reported either.
    dir.write("defaultSetting.ini", "missing/oto.ini\n75\n");
    dir.write("song.txt", "[Tempo]\n130\n[oto.ini]\nother/../voice/oto.ini\n" + kOneNote);
    std::ostringstream output;
    ASSERT_TRUE(readSequence(second, "song.txt", 1.0, console, output));
    EXPECT_EQ("", output.str());
    EXPECT_EQ(130.0, second.tempo);
    // The directory is cut from the path as text; the ".." is not resolved.
    EXPECT_EQ("other/../voice/", second.voicebankDir);

    // A defaults table that does not load is silent, and the console is asked.
    SequenceModel third;
    // With no second line there is no default tempo, so both questions follow.
    dir.write("defaultSetting.ini", "missing/oto.ini\n");
    dir.write("song.txt", kOneNote);
    std::istringstream answers("voice/oto.ini\n95\n");
    std::ostringstream asked;
    ASSERT_TRUE(readSequence(third, "song.txt", 1.0, answers, asked));
    EXPECT_EQ(std::string(msg::kAskTable) + msg::kAskTempo, asked.str());
    EXPECT_EQ(95.0, third.tempo);
}

TEST_F(SequenceReaderTest, TablePathWithoutOtoIniIsItsOwnDirectory) {
    std::filesystem::copy_file("voice/oto.ini", "voice/table.txt");
    ASSERT_TRUE(read("[Tempo]\n120\n[oto.ini]\nvoice/table.txt\n" + kOneNote));
    // For "voice/oto.ini" the directory is what remains without the file name. Here there is no
    // such name to remove, so the whole path stays, with no slash at its end.
    EXPECT_EQ("voice/table.txt", model.voicebankDir);
}

TEST_F(SequenceReaderTest, LongLinesAreTakenWhole) {
    std::string lyric(9000, 'x');
    // Replaces the fixture's table, so the 9000-character name is its only entry and a shortened
    // lyric would not be found.
    dir.write("voice/oto.ini", lyric + ".wav=,1,2,3,4,5\n");
    ASSERT_TRUE(read(kHead + kOneNote + "Lyric=" + lyric + "\n[ID#0]\nNote#=61\n"));
    EXPECT_EQ("", out.str());  // the long lyric is found in the table
    EXPECT_EQ(lyric, note(0)->lyric);
    // The lines after the long one are still read as lines of their own, so no remainder of it was
    // left behind.
    EXPECT_EQ(61, note(0)->noteNumber);
    EXPECT_EQ(4, note(0)->preUtterance);
}

TEST_F(SequenceReaderTest, SameClockAndSameNumberNotes) {
    std::string song = kHead +
                       "[EventList]\n0=ID#0\n0=ID#1\n480=ID#2\n960=ID#2\n1440=EOS\n"
                       "[ID#0]\nLength=480\nLyric=a\n"
                       "[ID#1]\nLength=480\n"
                       "[ID#2]\nLength=240\nLyric=a\n";
    ASSERT_TRUE(read(song));
    // Of two notes at clock 0 the first is kept, so the Length under [ID#1] finds no note. The
    // note at 960 never receives a lyric, which is reported without failing the read.
    EXPECT_EQ(std::string(msg::kNoPropertyTarget) + "Length\n" + msg::kLyricNotInTable + "\n", out.str());
    const auto& notes = model.noteList()->notes();
    ASSERT_EQ(3u, notes.size());
    // Number 2 was given at clocks 480 and 960, and a lookup by number reaches the earlier one,
    // which takes the properties.
    EXPECT_EQ(240, notes.at(480)->length);
    EXPECT_EQ(0, notes.at(960)->length);  // unreachable by its number
    EXPECT_EQ(notes.at(960)->endFrame, model.lastFrame);
}

}  // namespace
