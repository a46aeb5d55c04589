// Standard MIDI File reading: events, running status, the monophonic line, track and
// channel choice, lyrics (lyric and karaoke text events, encodings), tempo, and the
// messages for damaged files.
#include <gtest/gtest.h>

#include <tuple>

#include "import/import_error.h"
#include "import/midi_reader.h"
#include "score_builders.h"

namespace {

using namespace import_test;
using koe_import::LyricKind;
using koe_import::MidiSelection;
using koe_import::readMidi;
using koe_import::Score;

std::string errorOf(const std::string& data, MidiSelection sel = {}) {
    try {
        readMidi(data, sel);
    } catch (const koe_import::ImportError& e) {
        return e.what();
    }
    return "(no error)";
}

using Line = std::vector<std::tuple<double, double, int, int>>;  // start, end, pitch, velocity

Line lineOf(const Score& s) {
    Line l;
    for (const auto& n : s.notes) l.emplace_back(n.start, n.end, n.pitch, n.dynamics);
    return l;
}

TEST(MidiReader, RunningStatusVelocityZeroOffsAndTheMonophonicLine) {
    Track t;
    t.event(0, {0x90, 60, 100})    // C4 on
        .event(480, {62, 90})      // running status: D4 on ends C4 (overlap)
        .event(240, {60, 0})       // C4's late note-off (velocity 0): ignored, C4 already ended
        .event(240, {0x80, 62, 0}) // D4 off at 960
        .event(0, {0x90, 64, 70})  // a chord: E4 and G4 -> G4
        .event(0, {67, 80})
        .event(480, {64, 0})
        .event(0, {67, 0})
        .event(480, {0x90, 65, 60})  // after a rest; never switched off: ends at the track end
        .meta(480, 0x05, "la")
        .event(0, {72, 50})          // running status kept across the meta-event
        .event(480, {72, 0})
        .end(0);
    const Score s = readMidi(midiFile(0, 480, {t}), {});
    EXPECT_EQ((Line{{0, 1, 60, 100}, {1, 2, 62, 90}, {2, 3, 67, 80}, {4, 5, 65, 60}, {5, 6, 72, 50}}), lineOf(s));
}

// The bars come from the time signatures: 3/4, then 2/4 one tick late (a bar line's),
// 4/4 before the first; none without any.
TEST(MidiReader, BarsFollowTheTimeSignatures) {
    const auto meter = [](int beats, int power) { return std::string{static_cast<char>(beats), static_cast<char>(power), 24, 8}; };
    Track conductor;
    conductor.meta(0, 0x58, meter(3, 2)).meta(1441, 0x58, meter(2, 2)).end();
    Track melody;
    melody.event(0, {0x90, 60, 64}).event(2880, {0x80, 60, 0}).end();
    const Score s = readMidi(midiFile(1, 480, {conductor, melody}), {});
    std::vector<double> at;
    for (const koe_import::Bar& b : s.bars) at.push_back(b.at);
    EXPECT_EQ((std::vector<double>{0, 3, 5}), at);
    ASSERT_EQ(s.bars.size(), 3u);
    EXPECT_EQ(s.bars[2].number, "3");
    EXPECT_TRUE(readMidi(midiFile(0, 480, {melody}), {}).bars.empty());
}

TEST(MidiReader, TempoMapAndSmpteTime) {
    Track conductor;
    conductor.tempo(0, 500000).tempo(960, 1000000).end();
    Track melody;
    melody.event(0, {0x90, 60, 64}).event(960, {0x80, 60, 0}).end();
    const Score s = readMidi(midiFile(1, 480, {conductor, melody}), {});
    ASSERT_EQ(2u, s.tempi.size());
    EXPECT_DOUBLE_EQ(120.0, s.tempi[0].bpm);
    EXPECT_DOUBLE_EQ(2.0, s.tempi[1].at);
    EXPECT_DOUBLE_EQ(60.0, s.tempi[1].bpm);

    // 25 frames of 40 ticks: 1000 ticks a second, taken as quarters at 120.
    const Score smpte = readMidi(midiFile(0, 0xE728, {melody}), {});
    EXPECT_TRUE(smpte.tempi.empty());
    EXPECT_DOUBLE_EQ(960.0 / 1000.0 * 2.0, smpte.notes[0].end);
}

TEST(MidiReader, TrackAndChannelChoice) {
    Track accompaniment;  // more notes, no lyrics
    accompaniment.meta(0, 0x03, "Piano");
    for (int i = 0; i < 4; ++i) accompaniment.event(0, {0x90, 48, 64}).event(240, {0x80, 48, 0});
    accompaniment.end();
    Track voice;
    voice.meta(0, 0x03, "Vocal")
        .meta(0, 0x05, "la")
        .event(0, {0x99, 36, 100})  // percussion on channel 10 at the same time: never the melody
        .event(0, {0x91, 72, 64})
        .event(480, {0x81, 72, 0})
        .event(0, {0x89, 36, 0})
        .end();
    const std::string file = midiFile(1, 480, {accompaniment, voice});
    const Score chosen = readMidi(file, {});
    EXPECT_EQ("track 2 (\"Vocal\")", chosen.partLabel);
    ASSERT_EQ(1u, chosen.notes.size());
    EXPECT_EQ(72, chosen.notes[0].pitch);
    EXPECT_EQ("la", chosen.notes[0].lyric);
    for (const char* name : {"1", "Piano"}) {
        MidiSelection sel;
        sel.track = name;
        const Score piano = readMidi(file, sel);
        EXPECT_EQ(4u, piano.notes.size()) << name;
        EXPECT_EQ(LyricKind::Syllable, piano.notes[0].lyricKind) << "the lyric track's words are sung";
    }
}

TEST(MidiReader, KaraokeTextEventsAndLyricCleaning) {
    Track words;  // a karaoke file: words as text events in a track of their own
    words.meta(0, 0x01, "@KMIDI KARAOKE FILE")
        .meta(0, 0x01, "@TSong")
        .meta(0, 0x01, "Words")   // a label before the first syllable: not sung
        .meta(1, 0x01, "/Twin-")
        .meta(480, 0x01, "kle ")
        .meta(480, 0x01, "\\-")   // a continuation mark
        .meta(480, 0x01, "\r")
        .end();
    Track melody;
    for (int i = 0; i < 4; ++i) melody.event(i == 0 ? 1 : 0, {0x90, 60 + i, 64}).event(480, {0x80, 60 + i, 0});
    melody.end();
    const Score s = readMidi(midiFile(1, 480, {words, melody}), {});
    ASSERT_EQ(4u, s.notes.size());
    EXPECT_EQ("Twin", s.notes[0].lyric);
    EXPECT_EQ("kle", s.notes[1].lyric);
    EXPECT_EQ(LyricKind::Extend, s.notes[2].lyricKind);
    EXPECT_EQ(LyricKind::Extend, s.notes[3].lyricKind) << "a note right after a sung one continues it";
}

TEST(MidiReader, NoteWithoutLyricAfterAShortGapContinuesTheSyllable) {
    // At 480 ticks to the quarter a 32nd note is 60 ticks: exporters leave 1 tick or a few.
    struct Case {
        uint32_t gap;  // ticks between the sung note's end and the next note
        LyricKind second;
    };
    for (const Case& c : {Case{0, LyricKind::Extend}, Case{1, LyricKind::Extend}, Case{60, LyricKind::Extend},
                          Case{61, LyricKind::None}, Case{240, LyricKind::None}}) {
        Track t;
        t.meta(0, 0x05, "ka").event(0, {0x90, 60, 64}).event(479, {0x80, 60, 0});
        t.event(c.gap, {0x90, 62, 64}).event(479, {0x80, 62, 0});
        t.event(1, {0x90, 64, 64}).event(479, {0x80, 64, 0}).end();  // a melisma goes on
        const Score s = readMidi(midiFile(0, 480, {t}), {});
        ASSERT_EQ(3u, s.notes.size());
        EXPECT_EQ(c.second, s.notes[1].lyricKind) << c.gap;
        EXPECT_EQ(c.second, s.notes[2].lyricKind) << c.gap;
    }
    // Before the first lyric nothing is continued.
    Track first;
    first.event(0, {0x90, 60, 64}).event(479, {0x80, 60, 0}).meta(1, 0x05, "ka").event(0, {0x90, 62, 64}).event(480, {0x80, 62, 0}).end();
    EXPECT_EQ(LyricKind::None, readMidi(midiFile(0, 480, {first}), {}).notes[0].lyricKind);
}

TEST(MidiReader, ALoneTextEventIsALabelNotWords) {
    // A recording program's take name in a track of its own (as in exported vocal MIDI).
    Track label;
    label.meta(0, 0x03, "untitled").meta(0, 0x01, "MelodyneRecord4").end();
    Track melody;
    melody.event(0, {0x90, 60, 64}).event(480, {0x80, 60, 0}).event(1, {0x90, 62, 64}).event(479, {0x80, 62, 0}).end();
    const Score s = readMidi(midiFile(1, 480, {label, melody}), {});
    ASSERT_EQ(2u, s.notes.size());
    EXPECT_EQ(LyricKind::None, s.notes[0].lyricKind);
    EXPECT_EQ(LyricKind::None, s.notes[1].lyricKind);
    EXPECT_EQ(0u, s.parts[0].lyricNotes);
}

TEST(MidiReader, KaraokeLineMarksOfAnyLengthAreStrippedAtOnce) {
    // Sixteen million marks before a syllable: stripped in one pass (one at a time, this
    // took hours; 400,000 took 4 s).
    Track words;
    words.meta(0, 0x01, std::string(16 << 20, '/') + "\\ka").meta(480, 0x01, "/sa").end();
    Track melody;
    melody.event(0, {0x90, 60, 64}).event(480, {0x80, 60, 0}).event(0, {0x90, 62, 64}).event(480, {0x80, 62, 0}).end();
    const Score s = readMidi(midiFile(1, 480, {words, melody}), {});
    ASSERT_EQ(2u, s.notes.size());
    EXPECT_EQ("ka", s.notes[0].lyric);
    EXPECT_EQ("sa", s.notes[1].lyric);
}

TEST(MidiReader, TrackNamesDecodedPrintedOnOneLineAndAcceptedAsPrinted) {
    Track piano;
    piano.meta(0, 0x03, "Pia\nno").event(0, {0x90, 48, 64}).event(480, {0x80, 48, 0}).end();
    Track voice;  // the name in code page 932: 歌
    voice.meta(0, 0x03, "\x89\xcc").meta(0, 0x05, "la").event(0, {0x90, 72, 64}).event(480, {0x80, 72, 0}).end();
    const std::string file = midiFile(1, 480, {piano, voice});
    const Score s = readMidi(file, {});
    EXPECT_EQ("track 2 (\"歌\")", s.partLabel);
    const auto listed = koe_import::listMidiTracks(file, {});
    ASSERT_EQ(2u, listed.size());
    EXPECT_EQ("track 1 (\"Pia no\")", listed[0].label);
    EXPECT_EQ(std::make_tuple(size_t{1}, size_t{0}, false), std::make_tuple(listed[0].notes, listed[0].lyricNotes, listed[0].byDefault));
    EXPECT_EQ(std::make_tuple(size_t{1}, size_t{1}, true), std::make_tuple(listed[1].notes, listed[1].lyricNotes, listed[1].byDefault));
    for (const char* name : {"Pia no", "Pia\nno", "track 1 (\"Pia no\")"}) {
        MidiSelection sel;
        sel.track = name;
        EXPECT_EQ(48, readMidi(file, sel).notes.at(0).pitch) << name;
    }
    MidiSelection byName;
    byName.track = "歌";
    EXPECT_EQ(72, readMidi(file, byName).notes.at(0).pitch);
}

TEST(MidiReader, LyricEncodings) {
    struct Case {
        std::string bytes;
        std::string encoding;  // "" = auto
        std::string utf8;
    };
    const std::vector<Case> cases = {
        {"\xe3\x81\x8b", "", "か"},           // UTF-8
        {"\x82\xa9", "", "か"},               // code page 932
        {"\x82\xa9", "cp932", "か"},
        {"\xe9t\xe9", "", "été"},             // Latin-1 (not UTF-8, not code page 932)
        {"\xe9", "latin1", "é"},
    };
    for (const Case& c : cases) {
        Track t;
        t.meta(0, 0x05, c.bytes).event(0, {0x90, 60, 64}).event(480, {0x80, 60, 0}).end();
        MidiSelection sel;
        sel.detectEncoding = c.encoding.empty();
        sel.encoding = c.encoding == "cp932" ? koe_import::TextEncoding::Cp932 : koe_import::TextEncoding::Latin1;
        EXPECT_EQ(c.utf8, readMidi(midiFile(0, 480, {t}), sel).notes[0].lyric) << c.utf8;
    }
    Track bad;
    bad.meta(0, 0x05, "\xff\xfe").event(0, {0x90, 60, 64}).end(480);
    MidiSelection utf8;
    utf8.detectEncoding = false;
    EXPECT_NE(std::string::npos, errorOf(midiFile(0, 480, {bad}), utf8).find("track 1, tick 0: a lyric that is not UTF-8"));
}

TEST(MidiReader, DamagedFilesNameThePlace) {
    Track ok;
    ok.event(0, {0x90, 60, 64}).event(480, {0x80, 60, 0}).end();
    const std::string good = midiFile(0, 480, {ok});
    std::string truncated = good.substr(0, good.size() - 3);
    std::string cutEvent = good;
    cutEvent[21] = static_cast<char>(3);  // the track claims 3 bytes: its first event runs past them
    Track zeroTempo;
    zeroTempo.tempo(0, 0).end();
    Track noStatus;
    noStatus.event(0, {60, 64}).end();
    Track longDelta;
    longDelta.event(0, {0x90, 60, 64}).bytes += "\xff\xff\xff\xff\x7f";
    MidiSelection verse2, track9;
    verse2.verse = 2;
    track9.track = "9";
    const std::vector<std::tuple<std::string, MidiSelection, std::string>> cases = {
        {"MThx", {}, "byte 0x0: not a Standard MIDI File"},
        {"MThd" + be(6, 4) + be(2, 2) + be(1, 2) + be(480, 2), {}, "MIDI format 2"},
        {"MThd" + be(6, 4) + be(0, 2) + be(1, 2) + be(0, 2), {}, "a division of 0"},
        {"MThd" + be(6, 4) + be(0, 2) + be(2, 2) + be(480, 2) + good.substr(14), {}, "ends after 1 of 2 tracks"},
        {truncated, {}, "track 1, byte 0xe: the track is truncated (13 bytes announced, 10 present)"},
        {cutEvent, {}, "track 1, byte 0x19: the track is truncated (an event runs past its end)"},
        {midiFile(0, 480, {zeroTempo}), {}, "a tempo of 0"},
        {midiFile(0, 480, {noStatus}), {}, "without a status"},
        {midiFile(0, 480, {longDelta}), {}, "longer than 4 bytes"},
        {midiFile(0, 480, {Track().end()}), {}, "no track has notes"},
        {good, verse2, "1 verse, not verse 2"},
        {good, track9, "no track \"9\" (tracks: 1)"},
    };
    for (const auto& [data, sel, expected] : cases) {
        const std::string message = errorOf(data, sel);
        EXPECT_NE(std::string::npos, message.find(expected)) << message << "\nexpected: " << expected;
    }
}

}  // namespace
