// MusicXML reading: pitch, time, voices, ties, chords, lyrics, tempo and dynamics marks,
// and the messages for bad scores.
#include <gtest/gtest.h>

#include <tuple>

#include "import/import_error.h"
#include "import/musicxml_reader.h"
#include "score_builders.h"

namespace {

using namespace import_test;
using koe_import::LyricKind;
using koe_import::readMusicXml;
using koe_import::Score;

// With the default selection the reader picks the part, voice and verse itself. An ImportError is
// not caught here, so a score that should be readable but is refused fails its test.
Score read(const std::string& xml, koe_import::PartSelection sel = {}) { return readMusicXml(xml, sel); }

// Gives the text of the ImportError that reading raises. Only that type is caught; another
// exception escapes and fails the test.
std::string errorOf(const std::string& xml, koe_import::PartSelection sel = {}) {
    try {
        readMusicXml(xml, sel);
    } catch (const koe_import::ImportError& e) {
        return e.what();
    }
    // Contains none of the messages the tests look for, so a bad score that is read without
    // complaint fails the comparison.
    return "(no error)";
}

// Checks written pitch against sounding pitch, with C4 as MIDI note 60.
TEST(MusicXmlReader, PitchFromStepAlterOctaveAndTranspose) {
    // Chromatic steps and octaves add up: -2 and -12 take the written C5 from 72 to 58. The
    // diatonic value must not shift the pitch further, or the result would miss 58.
    const std::string transpose = "<attributes><divisions>1</divisions><transpose><diatonic>-1</diatonic>"
                                  "<chromatic>-2</chromatic><octave-change>-1</octave-change></transpose></attributes>";
    // The transposition stands in the second measure, so the four notes of the first must keep
    // their written pitch: 60, 66, 58 and 69.
    const Score s = read(musicXml({divisions(1) + note("C4", 1) + note("F#4", 1) + note("Bb3", 1) +
                                       note("A4", 1, "<voice>1</voice>"),
                                   transpose + note("C5", 1)}));
    std::vector<int> pitches;
    for (const auto& n : s.notes) pitches.push_back(n.pitch);
    // A4 sounds at MIDI 69; a B-flat clarinet's written C5 sounds B-flat 3.
    EXPECT_EQ((std::vector<int>{60, 66, 58, 69, 58}), pitches);
}

TEST(MusicXmlReader, TimeFromDivisionsBackupForwardVoicesChordsGraceCueAndTies) {
    // With 2 divisions to the quarter, a duration of 2 is one beat. Voice 1 fills 8 divisions, the
    // chord note adding no time, and the backup of 8 returns to beat 0, so the C3 of voice 2
    // covers beats 0 to 4.
    const std::string m1 = divisions(2) +
                           note("C4", 2, "<voice>1</voice>") +                                  // 0-1
                           "<note><grace/><pitch><step>B</step><octave>4</octave></pitch><voice>1</voice></note>" +
                           note("E4", 2, "<voice>1</voice>") +                                  // 1-2
                           note("G4", 2, "<chord/><voice>1</voice>") +                          // chord: top G4
                           rest(2) +                                                            // 2-3
                           note("D4", 2, "<voice>1</voice><tie type=\"start\"/>") +             // 3-5 tied
                           "<backup><duration>8</duration></backup>" + note("C3", 8, "<voice>2</voice>");
    // The divisions change to 4 here, so the tied D4 of 4 divisions is still one beat and joins
    // the first D4 into a single note from 3 to 5. The cue note fills beats 6 to 7 but is not
    // sung: its A5 is missing from the expected notes, while F4 still starts at 7.
    const std::string m2 = divisions(4) + note("D4", 4, "<voice>1</voice><tie type=\"stop\"/>") +  // 4-5
                           "<forward><duration>4</duration></forward>" +                          // 5-6
                           "<note><cue/><pitch><step>A</step><octave>5</octave></pitch><duration>4</duration><voice>1</voice></note>" +
                           note("F4", 4, "<voice>1</voice>");                                     // 7-8
    const Score s = read(musicXml({m1, m2}));
    using T = std::tuple<double, double, int>;
    // Start and end in quarter notes, then pitch. Exact comparison of the doubles works because
    // whole and half beats have exact binary values.
    std::vector<T> got;
    for (const auto& n : s.notes) got.emplace_back(n.start, n.end, n.pitch);
    // The grace note takes the first half of the chord it leans on.
    EXPECT_EQ((std::vector<T>{{0, 1, 60}, {1, 1.5, 71}, {1.5, 2, 67}, {3, 5, 62}, {7, 8, 65}}), got);

    // The same score read for its other voice. The voice is chosen by the text of its <voice>
    // element, not by an index.
    koe_import::PartSelection voice2;
    voice2.voice = "2";
    const Score lower = read(musicXml({m1, m2}), voice2);
    // An assertion that ends the test here, since the lines below index the first note.
    ASSERT_EQ(1u, lower.notes.size());
    EXPECT_EQ(48, lower.notes[0].pitch);
    EXPECT_EQ(0.0, lower.notes[0].start);
    EXPECT_EQ(4.0, lower.notes[0].end);
}

TEST(MusicXmlReader, LyricsOfTheChosenVerseWithoutHyphens) {
    // Hyphens written into the syllable text, at its end or its start, must be gone from the lyric
    // read. The second verse has text on the first and last notes only.
    const std::string m = divisions(1) + note("C4", 1, lyric("ka-", "begin") + lyric("sa", "single", 2)) +
                          note("D4", 1, lyric("-na", "end", 1, true)) + note("E4", 1) +
                          note("F4", 1, "<lyric number=\"1\"><extend/></lyric>" + lyric("ta", "single", 2));
    const Score s = read(musicXml({m}));
    // Counts the verses in the score, not the one verse that was read.
    EXPECT_EQ(2, s.verses);
    ASSERT_EQ(4u, s.notes.size());
    EXPECT_EQ("ka", s.notes[0].lyric);
    EXPECT_EQ("na", s.notes[1].lyric);
    // A note with no lyric element and one with only an extender are told apart: None against
    // Extend.
    EXPECT_EQ(LyricKind::None, s.notes[2].lyricKind);
    EXPECT_EQ(LyricKind::Extend, s.notes[3].lyricKind);

    koe_import::PartSelection verse2;
    verse2.verse = 2;
    // A verse does not borrow from another. The second note has text in verse 1 only, so it reads
    // as None here, and the last note has "ta" where verse 1 had an extender.
    const Score v2 = read(musicXml({m}), verse2);
    EXPECT_EQ("sa", v2.notes[0].lyric);
    EXPECT_EQ(LyricKind::None, v2.notes[1].lyricKind);
    EXPECT_EQ("ta", v2.notes[3].lyric);
}

TEST(MusicXmlReader, TempoMarksAndDynamics) {
    // Tempi are kept in quarter notes per minute, so 60 dotted quarters become 60 * 1.5 = 90.
    const std::string metronome =
        "<direction><direction-type><metronome><beat-unit>quarter</beat-unit><beat-unit-dot/>"
        "<per-minute>60</per-minute></metronome></direction-type></direction>";
    // The mark alone would give 30 * 2 = 60, so the 75 expected below shows which of the two was
    // used. They must also yield one tempo entry, not two.
    const std::string both =  // the sound's tempo wins over the mark beside it
        "<direction><direction-type><metronome><beat-unit>half</beat-unit><per-minute>30</per-minute>"
        "</metronome></direction-type><sound tempo=\"75\"/></direction>";
    const std::string piano = "<direction><direction-type><dynamics><p/></dynamics></direction-type></direction>";
    // The first measure lasts two beats, which puts the second tempo at beat 2.
    const Score s = read(musicXml({divisions(1) + metronome + note("C4", 1) + piano + note("D4", 1),
                                   both + note("E4", 1, "") + "<note dynamics=\"50\"><pitch><step>F</step><octave>4</octave></pitch><duration>1</duration></note>"}));
    ASSERT_EQ(2u, s.tempi.size());
    EXPECT_DOUBLE_EQ(0.0, s.tempi[0].at);
    EXPECT_DOUBLE_EQ(90.0, s.tempi[0].bpm);  // dotted quarter = 60
    EXPECT_DOUBLE_EQ(2.0, s.tempi[1].at);
    EXPECT_DOUBLE_EQ(75.0, s.tempi[1].bpm);
    // The first note comes before any mark and gets 64. The piano mark then holds across the
    // barline for D4 and E4, until the last note's own dynamics attribute overrides it.
    std::vector<int> dyn;
    for (const auto& n : s.notes) dyn.push_back(n.dynamics);
    EXPECT_EQ((std::vector<int>{64, 49, 49, 45}), dyn);  // 50 % of forte (90) is 45
}

TEST(MusicXmlReader, PartChoice) {
    const std::string other = "<part id=\"P2\"><measure number=\"1\">" + divisions(1) + note("G4", 1, lyric("a")) +
                              "</measure></part>";
    const std::string xml = musicXml({divisions(1) + note("C4", 1)}, {other});
    EXPECT_EQ(67, read(xml).notes[0].pitch);  // the first part with lyrics
    // A part can be named by its position counted from 1, its id or its name, in either case. An
    // explicit choice beats the default, so the part without lyrics is read and gives 60 instead
    // of 67.
    for (const char* name : {"1", "P1", "Voice", "voice"}) {
        koe_import::PartSelection sel;
        sel.part = name;
        EXPECT_EQ(60, read(xml, sel).notes[0].pitch) << name;
    }
}

// Part names come from the part list by id, whatever the order of either list: of two
// score-parts with one id the first names it, and a part the list lacks has no name. (The
// lookup is one map, linear in parts; bench_import_unfold times scores of 10,000 to 80,000
// parts, which took 3.5 s to minutes when every part searched the whole list; that search
// also let the last of two score-parts with one id name the part.)
TEST(MusicXmlReader, PartNamesComeFromThePartListById) {
    // One body serves for the parts, so only their labels can differ.
    const std::string body = "<measure number=\"1\">" + divisions(1) + note("C4", 1) + "</measure>";
    // Written out by hand to control the part list: its order differs from that of the parts, P2
    // is listed twice, P4 has no part and PX has no entry.
    const std::string xml = "<score-partwise version=\"4.0\"><part-list>"
                            "<score-part id=\"P3\"><part-name>Three</part-name></score-part>"
                            "<score-part id=\"P2\"><part-name>Old</part-name></score-part>"
                            "<score-part id=\"P1\"><part-name>One</part-name></score-part>"
                            "<score-part id=\"P2\"><part-name>Two</part-name></score-part>"
                            "<score-part id=\"P4\"><part-name>Four</part-name></score-part></part-list>"
                            "<part id=\"P2\">" + body + "</part><part id=\"PX\">" + body + "</part>"
                            "<part id=\"P1\">" + body + "</part><part id=\"P3\">" + body + "</part></score-partwise>";
    // The numbers follow the order of the <part> elements, not that of the part list.
    const std::vector<std::string> want = {"part 1 (P2 \"Old\"), voice 1", "part 2 (PX), voice 1",
                                           "part 3 (P1 \"One\"), voice 1", "part 4 (P3 \"Three\"), voice 1"};
    for (size_t i = 0; i < want.size(); ++i) {
        koe_import::PartSelection sel;
        sel.part = std::to_string(i + 1);
        EXPECT_EQ(want[i], read(xml, sel).partLabel);
    }
    // A name found only in the part list cannot be chosen, as there is no music behind it. The
    // message lists the parts that exist.
    koe_import::PartSelection four;
    four.part = "Four";
    EXPECT_EQ("no part \"Four\" (parts: 1 (P2 \"Old\"), 2 (PX), 3 (P1 \"One\"), 4 (P3 \"Three\"))", errorOf(xml, four));
}

// A part of `notes` quarter notes, the first `sung` of them with a syllable.
std::string partOf(int id, int notes, int sung) {
    // Each note is an E4 (64), which tells these parts from a first part written on C4 (60).
    std::string m = divisions(1);
    for (int i = 0; i < notes; ++i) m += note("E4", 1, i < sung ? lyric("la") : "");
    return "<part id=\"P" + std::to_string(id) + "\"><measure number=\"1\">" + m + "</measure></part>";
}

// Half the largest count of sung notes is the bar for the default part. Here the most is 4, so the
// cutaway staff with 1 falls short of 2 and the second part is read.
TEST(MusicXmlReader, DefaultPartIsTheFirstWithNearlyTheMostLyricsAndEveryPartIsCounted) {
    // A cutaway staff first (1 sung note), the voice (4 of 5), an accompaniment without lyrics.
    const std::string cutaway = musicXml({divisions(1) + note("C4", 1, lyric("a")) + note("C4", 1)},
                                         {partOf(2, 5, 4), partOf(3, 8, 0)});
    const Score s = read(cutaway);
    EXPECT_EQ("part 2 (P2 \"Part 2\"), voice 1", s.partLabel);
    // An index from 0, while the label counts parts from 1.
    EXPECT_EQ(1u, s.chosenPart);
    ASSERT_EQ(3u, s.parts.size());
    const std::vector<std::tuple<std::string, size_t, size_t, bool>> expected = {
        {"part 1 (P1 \"Voice\")", 2, 1, false}, {"part 2 (P2 \"Part 2\")", 5, 4, true}, {"part 3 (P3 \"Part 3\")", 8, 0, false}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(expected[i], std::make_tuple(s.parts[i].label, s.parts[i].notes, s.parts[i].lyricNotes, s.parts[i].byDefault));
    }
    // Listing the parts without choosing one must agree with a full read on both labels and
    // default.
    const auto listed = koe_import::listMusicXmlParts(cutaway);
    ASSERT_EQ(3u, listed.size());
    EXPECT_EQ(s.parts[1].label, listed[1].label);
    EXPECT_TRUE(listed[1].byDefault);
    // (sung notes of each part, the part read): a choir's voices have about as many lyrics
    // as each other, and the first (the soprano) sings the tune; half the most still counts.
    const std::vector<std::pair<std::vector<int>, size_t>> choices = {
        {{4, 5, 5, 3}, 0}, {{2, 4}, 0}, {{1, 3}, 1}, {{0, 0, 2}, 2}, {{0, 0}, 0}, {{3, 3}, 0}};
    // Worked through: with {2, 4} the first part has exactly half of 4 and is read; with {1, 3} it
    // has less than 1.5, so the second is. With no lyrics anywhere the first part is read.
    for (const auto& [sung, part] : choices) {
        std::vector<std::string> others;
        // Every part has six notes, so only the sung counts can decide. Ids start at 2 because the
        // first part is P1.
        for (size_t i = 1; i < sung.size(); ++i) others.push_back(partOf(static_cast<int>(i) + 1, 6, sung[i]));
        std::string first = divisions(1);
        for (int k = 0; k < 6; ++k) first += note("C4", 1, k < sung[0] ? lyric("a") : "");
        EXPECT_EQ(part, read(musicXml({first}, others)).chosenPart) << ::testing::PrintToString(sung);
    }
}

TEST(MusicXmlReader, NamesArePrintedOnOneLineAndAcceptedAsPrinted) {
    std::string xml = musicXml({divisions(1) + note("C4", 1, lyric("a"))}, {partOf(2, 1, 0)});
    // 29 is the length of the element searched for and must change with it. The new name holds a
    // newline, a tab and an escape character.
    xml.replace(xml.find("<part-name>Part 2</part-name>"), 29, "<part-name>Alto\n\tsolo\x1b[31m</part-name>");
    const Score s = read(xml);
    // A run of control characters becomes one space: newline and tab together give one, the escape
    // character another. The printable "[31m" stays.
    EXPECT_EQ("part 2 (P2 \"Alto solo [31m\")", s.parts[1].label);
    // Accepted are the name as printed, the same in other case, the raw name from the score and
    // the whole printed label. Pitch 64 proves that the second part was read.
    for (const char* wanted : {"Alto solo [31m", "alto SOLO [31m", "Alto\n\tsolo\x1b[31m", "part 2 (P2 \"Alto solo [31m\")"}) {
        koe_import::PartSelection sel;
        sel.part = wanted;
        EXPECT_EQ(64, read(xml, sel).notes[0].pitch) << wanted;
    }
    koe_import::PartSelection unknown;
    // The wanted name is put on one line in the message too, not just the names from the score.
    unknown.part = "Bass\nline";
    EXPECT_EQ("no part \"Bass line\" (parts: 1 (P1 \"Voice\"), 2 (P2 \"Alto solo [31m\"))", errorOf(xml, unknown));
}

TEST(MusicXmlReader, VoicesLeftOutThatCarryLyricsAreNamed) {
    // Each backup returns to the start, so the three voices sound together. Notes given no voice
    // here are reported as voice 1. Voice 3 has no lyrics and must not appear in the warning.
    const std::string two = note("C4", 1, lyric("a")) + note("D4", 1, lyric("i")) + "<backup><duration>2</duration></backup>" +
                            note("G3", 1, "<voice>2</voice>" + lyric("u")) + note("A3", 1, "<voice>2</voice>" + lyric("e")) +
                            "<backup><duration>2</duration></backup>" + note("C3", 2, "<voice>3</voice>");
    const Score s = read(musicXml({divisions(1) + two}));
    ASSERT_EQ(1u, s.warnings.size());
    EXPECT_EQ("part 1 (P1 \"Voice\"), voice 1 is sung; voice 2 also has lyrics (2 notes) and is left out: pick it with --voice 2",
              s.warnings[0]);
    // Choosing the other voice turns the warning round: it now names voice 1 as left out.
    koe_import::PartSelection second;
    second.voice = "2";
    EXPECT_EQ("part 1 (P1 \"Voice\"), voice 2 is sung; voice 1 also has lyrics (2 notes) and is left out: pick it with --voice 1",
              read(musicXml({divisions(1) + two}), second).warnings.at(0));
}

// Takes the number as text, so that cases can pass values that are not valid numbers.
std::string metronome(const std::string& perMinute) {
    return "<direction><direction-type><metronome><beat-unit>quarter</beat-unit><per-minute>" + perMinute +
           "</per-minute></metronome></direction-type></direction>";
}

TEST(MusicXmlReader, BadScoresNameThePlace) {
    // A good first measure, so that a fault placed after it must be reported in measure 2.
    const std::string ok = divisions(1) + note("C4", 1);
    koe_import::PartSelection unknownPart, verse3, voice9;
    unknownPart.part = "Flute";
    verse3.verse = 3;
    voice9.voice = "9";
    // Score, selection and a piece of the expected message. In "c. -60" the words before the
    // number are skipped but its sign is kept. The first C9 is 120 and in range; two octaves up
    // the second would be 144, above the MIDI limit of 127.
    const std::vector<std::tuple<std::string, koe_import::PartSelection, std::string>> cases = {
        {"<score-partwise>\n<part-list>\n</part-lis>", {}, "line 3: "},
        {"<score-timewise version=\"3.0\"/>", {}, "timewise"},
        {"<opus/>", {}, "not a MusicXML score"},
        {musicXml({"<attributes><divisions>0</divisions></attributes>" + note("C4", 1)}), {}, "part P1, measure 1: divisions of 0"},
        {musicXml({ok, tempo(0) + note("C4", 1)}), {}, "measure 2: a tempo of 0"},
        // Numbers are decimal only; a metronome mark must be a finite number above 0.
        {musicXml({divisions(1) + "<note><pitch><step>C</step><octave>4</octave></pitch><duration>0x10</duration></note>"}), {},
         "measure 1: duration \"0x10\" is not a number of divisions"},
        {musicXml({ok, metronome("-100") + note("C4", 1)}), {}, "measure 2: a tempo of -100 beats per minute"},
        {musicXml({ok, metronome("c. -60") + note("C4", 1)}), {}, "measure 2: a tempo of -60 beats per minute"},
        {musicXml({ok, metronome("NaN") + note("C4", 1)}), {}, "measure 2: a metronome mark of \"NaN\" per minute (not a finite number)"},
        {musicXml({ok, metronome("inf") + note("C4", 1)}), {}, "measure 2: a metronome mark of \"inf\" per minute"},
        {musicXml({ok, metronome("1e999") + note("C4", 1)}), {}, "measure 2: a metronome mark of \"1e999\" per minute"},
        {musicXml({note("C4", 1)}), {}, "a duration before any <divisions>"},
        {musicXml({divisions(1) + note("C4", 100000000)}), {}, "absurdly long"},
        {musicXml({divisions(1) + rest(4)}), {}, "has no pitched notes"},
        {musicXml({divisions(1) + note("C9", 1) + "<attributes><transpose><chromatic>0</chromatic><octave-change>2</octave-change></transpose></attributes>" + note("C9", 1)}), {}, "outside the MIDI note range"},
        {musicXml({ok}), unknownPart, "no part \"Flute\" (parts: 1 (P1 \"Voice\"))"},
        {musicXml({ok}), verse3, "has 1 verse, not verse 3"},
        {musicXml({ok}), voice9, "has no voice 9"},
    };
    // Only a part of the message is compared, so its remaining wording may change without breaking
    // a case.
    for (const auto& [xml, sel, expected] : cases) {
        const std::string message = errorOf(xml, sel);
        EXPECT_NE(std::string::npos, message.find(expected)) << message << "\nexpected: " << expected;
    }
}

}  // namespace
