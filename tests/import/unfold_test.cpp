// Unfolding repeats, voltas and jumps: against MuseScore 3's own MIDI export of the same
// scores, the play order of every kind of mark, the verse of each pass, and scores
// without repeats left as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <tuple>

#include "import/import_error.h"
#include "import/importer.h"
#include "import/midi_reader.h"
#include "import/musicxml_reader.h"
#include "import/timeline.h"
#include "import/unfold.h"
#include "score_builders.h"

namespace {

using namespace import_test;
using koe_import::JumpKind;
using koe_import::MeasureMarks;

const std::string kFixtures = std::string(KOE_SOURCE_DIR) + "/tests/import/fixtures/";

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Timed {
    double onset, end;
    int pitch;
};

std::vector<Timed> timed(const koe_import::Score& s) {
    const koe_import::Timeline t(s.tempi, std::nullopt);
    std::vector<Timed> out;
    for (const auto& n : s.notes) out.push_back({t.seconds(n.start), t.seconds(n.end), n.pitch});
    return out;
}

// Each fixture's MIDI is MuseScore's playback of the same score (fixtures/README.md); the
// unfolded notes must be its notes: pitch, onset and length (MuseScore ends each note a
// tick early, 1.25 ms at 100 beats per minute).
TEST(Unfold, NotesMatchMuseScoresPlaybackOfTheSameScore) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"musescore-unfold-repeats.musicxml", "musescore-unfold-repeats.mid"},
        {"unfold-repeats-source.musicxml", "musescore-unfold-repeats.mid"},
        {"musescore-unfold-voltas.musicxml", "musescore-unfold-voltas.mid"},
        {"unfold-voltas-source.musicxml", "musescore-unfold-voltas.mid"},
        {"musescore-unfold-dc-fine.musicxml", "musescore-unfold-dc-fine.mid"},
        {"unfold-dc-fine-source.musicxml", "musescore-unfold-dc-fine.mid"},
        {"musescore-unfold-ds-coda.musicxml", "musescore-unfold-ds-coda.mid"},
        {"unfold-ds-coda-source.musicxml", "musescore-unfold-ds-coda.mid"},
        {"musescore-unfold-verses.musicxml", "musescore-unfold-verses.mid"},
    };
    for (const auto& [xml, mid] : cases) {
        // The voice is the first track with notes.
        const std::vector<Timed> want = timed(koe_import::readMidi(slurp(kFixtures + mid), {}));
        const koe_import::Score score = koe_import::readMusicXml(slurp(kFixtures + xml), {});
        const std::vector<Timed> got = timed(score);
        ASSERT_EQ(want.size(), got.size()) << xml;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(want[i].pitch, got[i].pitch) << xml << " note " << i;
            EXPECT_NEAR(want[i].onset, got[i].onset, 1e-3) << xml << " note " << i;
            EXPECT_NEAR(want[i].end, got[i].end, 3e-3) << xml << " note " << i;
        }
        koe_import::PartSelection asWritten;
        asWritten.unfold = false;
        EXPECT_LT(koe_import::readMusicXml(slurp(kFixtures + xml), asWritten).notes.size(), got.size()) << xml;
    }
}

// Measures from a line of tokens, one group per measure split by '|': "[" forward
// repeat, "]" or "]N" backward repeat (N times), "v1,2" a volta starting, "/" a volta
// ending, "S" segno, "C" coda, "F" fine, "T" to coda, and the jumps "dc", "dcF", "dcC",
// "ds", "dsF", "dsC"; "Sdc" and "Sds" a D.C. or D.S. known from a sound attribute alone.
std::vector<MeasureMarks> marks(const std::string& line) {
    std::vector<MeasureMarks> out;
    for (size_t from = 0; from <= line.size();) {
        const size_t bar = std::min(line.find('|', from), line.size());
        const std::string group = line.substr(from, bar - from);
        from = bar + 1;
        MeasureMarks m;
        m.number = std::to_string(out.size() + 1);
        std::istringstream tokens(group);
        for (std::string t; tokens >> t;) {
            if (t == "[") m.repeatForward = true;
            else if (t[0] == ']') m.repeatTimes = t.size() > 1 ? std::stoi(t.substr(1)) : 2;
            else if (t[0] == 'v') m.volta = koe_import::parseVoltaNumbers(t.substr(1));
            else if (t == "/") m.voltaEnd = true;
            else if (t == "S") m.segno = true;
            else if (t == "C") m.coda = true;
            else if (t == "F") m.fine = true;
            else if (t == "T") m.toCoda = true;
            else if (t == "dc") m.jump = JumpKind::DaCapo;
            else if (t == "dcF") m.jump = JumpKind::DaCapoAlFine;
            else if (t == "dcC") m.jump = JumpKind::DaCapoAlCoda;
            else if (t == "ds") m.jump = JumpKind::DalSegno;
            else if (t == "dsF") m.jump = JumpKind::DalSegnoAlFine;
            else if (t == "dsC") m.jump = JumpKind::DalSegnoAlCoda;
            else if (t == "Sdc" || t == "Sds") {
                m.jump = t == "Sdc" ? JumpKind::DaCapo : JumpKind::DalSegno;
                m.jumpBySound = true;
            }
            else ADD_FAILURE() << "token " << t;
        }
        out.push_back(m);
    }
    return out;
}

std::string order(const std::string& line) {
    std::string s;
    for (const auto& p : koe_import::unfoldMeasures(marks(line), 1000)) {
        if (!s.empty()) s += ' ';
        s += std::to_string(p.measure + 1);
    }
    return s;
}

// Every order below but the last three is what MuseScore 3.2 played (its MIDI export of
// the same marks in MusicXML).
TEST(Unfold, PlayOrderOfRepeatsVoltasAndJumps) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Repeats: times, no forward repeat (back to the start), nested, chained.
        {"| [ | ]3 |", "1 2 3 2 3 2 3 4"},
        {"| ] | ] |", "1 2 1 2 3 1 2 3 4"},
        {"[ | [ | ] | ] |", "1 2 3 2 3 4 2 3 4 5"},
        {"[ | ]1 |", "1 2 3"},
        // Voltas: lists, a volta over two measures, three endings, endings past the
        // repeat's times, a second run without a forward repeat.
        {"[ | v1,2 ]3 / | v3 / |", "1 2 1 2 1 3 4"},
        {"[ | v1 | ] / | v2 / |", "1 2 3 1 4 5"},
        {"[ | v1 ] / | v2 ] / | v3 / |", "1 2 1 3 1 4 5"},
        {"[ | v1,3 ]3 / | v2 ] / | v4 / |", "1 2 1 3 1 2 1 4 5"},
        {"[ | v1 ] / | v2 / | v1 ] / | v2 / |", "1 2 1 3 5 6"},
        {"[ | v1 ] / | v2 / | [ | v1 ] / | v2 / |", "1 2 1 3 4 5 4 6 7"},
        // Jumps: no repeats after them but those not played yet, the last volta, fine and
        // coda, one use each, missing targets, a jump inside a repeat waits for its end.
        {"| [ | ] | dc |", "1 2 3 2 3 4 1 2 3 4 5"},
        {"| [ | ] F | dcF |", "1 2 3 2 3 4 1 2 3"},
        {"| [ | v1 ] / | v2 / F | dcF |", "1 2 3 2 4 5 1 2 4"},
        {"[ | v1,2 ]3 / | v3 / | dc |", "1 2 1 2 1 3 4 1 3 4 5"},
        {"| [ S | v1 ] / | v2 / T | dsC | C |", "1 2 3 2 4 5 2 4 6 7"},
        {"| T | dcC | C [ | ] |", "1 2 3 1 2 4 5 4 5 6"},
        {"| [ | ] | dc | [ | ] |", "1 2 3 2 3 4 1 2 3 4 5 6 5 6 7"},
        {"| [ | ] | dcF | [ F | ] |", "1 2 3 2 3 4 1 2 3 4 5 6 5"},
        {"| F | dc |", "1 2 3 1 2 3 4"},
        {"| dc | dc |", "1 2 1 2 3 1 2 3 4"},
        {"| S | ds | S | ds |", "1 2 3 2 3 4 5 2 3 4 5 6"},
        {"| [ | ]3 | dc | ] |", "1 2 3 2 3 2 3 4 5 2 3 4 1 2 3 4 5 6"},
        {"[ | dc | ] |", "1 2 3 1 2 1 2 3 4"},
        {"| [ | ] | dcF |", "1 2 3 2 3 4 5"},
        {"| S | T | dsC | |", "1 2 3 4 5 6"},
        {"| T | dcC | C |", "1 2 3 1 2 4 5"},
        {"| | ds |", "1 2 3 4"},
        // Jumps known from a sound attribute alone go as far as the marks allow (as
        // MuseScore plays the scores it writes so; its reader plays them to the end).
        {"| [ | ] F | Sdc |", "1 2 3 2 3 4 1 2 3"},
        {"| S | T | Sds | C |", "1 2 3 4 2 3 5 6"},
        {"| S | Sds |", "1 2 3 2 3 4"},
    };
    for (const auto& [line, want] : cases) EXPECT_EQ(want, order(line)) << line;

    const auto played = koe_import::unfoldMeasures(marks("| [ | ]3 |"), 1000);
    std::string passes;
    for (const auto& p : played) passes += std::to_string(p.pass);
    EXPECT_EQ("11122331", passes);
    // A D.C. in each of 20,000 measures inside one repeat: every one looks ahead for the
    // repeat each time it is met (2·10⁸ steps), and the order would hold 2·10⁸ measures.
    std::string everyMeasure;
    for (int k = 0; k < 20000; ++k) everyMeasure += "dc |";
    for (const std::string& line : {everyMeasure + "]100", everyMeasure}) {
        try {
            koe_import::unfoldMeasures(marks(line), 200000);
            ADD_FAILURE() << "no error";
        } catch (const koe_import::ImportError& e) {
            EXPECT_NE(nullptr, std::strstr(e.what(), "--no-unfold")) << e.what();
        }
    }
    try {
        koe_import::unfoldMeasures(marks("[ | ]100 | [ | ]100 |"), 300);
        ADD_FAILURE() << "no error";
    } catch (const koe_import::ImportError& e) {
        EXPECT_STREQ("the repeats and jumps unfold to more than 300 measures (read the score as written with "
                     "--no-unfold)",
                     e.what());
    }
}

TEST(Unfold, JumpWordsAndVoltaNumbers) {
    const std::vector<std::pair<std::string, std::string>> words = {
        {"D.C.", "jump 1"},           {"Da Capo", "jump 1"},        {"D.C. al Fine", "jump 2"},
        {"d. c. al fine", "jump 2"},  {"DA CAPO AL FINE", "jump 2"}, {"D.C. al Coda", "jump 3"},
        {"D.S.", "jump 4"},           {"Dal Segno", "jump 4"},      {"D.S. al Fine", "jump 5"},
        {"Del segno al fine", "jump 5"}, {"D.S. al Coda", "jump 6"}, {"DS al Coda", "jump 6"},
        {"Fine", "fine"},             {"To  Coda", "to coda"},      {"D.C. al Fine (senza rep.)", "-"},
        {"Coda", "-"},                {"Segno", "-"},               {"dolce", "-"},
        {"", "-"},
    };
    for (const auto& [text, want] : words) {
        JumpKind jump = JumpKind::None;
        bool fine = false, toCoda = false;
        const bool said = koe_import::readFlowWords(text, &jump, &fine, &toCoda);
        const std::string got = !said ? "-" : fine ? "fine" : toCoda ? "to coda" : "jump " + std::to_string(static_cast<int>(jump));
        EXPECT_EQ(want, got) << text;
    }
    using V = std::vector<int>;
    EXPECT_EQ((V{1}), koe_import::parseVoltaNumbers("1"));
    EXPECT_EQ((V{1, 2}), koe_import::parseVoltaNumbers("1, 2"));
    EXPECT_EQ((V{1, 2, 3}), koe_import::parseVoltaNumbers("1-3"));
    EXPECT_EQ((V{1, 3}), koe_import::parseVoltaNumbers("3. 1."));
    EXPECT_EQ((V{}), koe_import::parseVoltaNumbers("first"));
    EXPECT_EQ((V{}), koe_import::parseVoltaNumbers("0"));
    EXPECT_EQ((V{}), koe_import::parseVoltaNumbers("99999999999999999999"));
}

// The verses fixture: three verses under a repeat played three times. Measure 2 has words
// in verse 1 only, where verse 2 holds the melisma begun on "ku" and verse 3 shares verse
// 1's words; measure 3 has no verse 3; measure 4 is a refrain written once.
TEST(Unfold, VerseKOnPassKWithASingersFallback) {
    const std::string xml = slurp(kFixtures + "musescore-unfold-verses.musicxml");
    auto sung = [&](int verse, std::vector<std::string>* warnings) {
        koe_import::PartSelection sel;
        sel.verse = verse;
        const koe_import::Score s = koe_import::readMusicXml(xml, sel);
        *warnings = s.warnings;
        std::string line;
        for (const auto& n : s.notes) {
            line += n.lyricKind == koe_import::LyricKind::Syllable ? n.lyric : "_";
            line += ' ';
        }
        return line;
    };
    std::vector<std::string> warnings;
    EXPECT_EQ("a i u e o ko na ni nu ra ri ru "
              "ka ki ku _ _ _ ma mi mu ra ri ru "
              "sa shi su e o ko ma mi mu ra ri ru n ",
              sung(1, &warnings));
    EXPECT_EQ((std::vector<std::string>{"verse 3 runs out at measure 3 on pass 3: it is sung to verse 2"}), warnings);
    // From verse 2: the third pass looks for verse 4 and finds verse 3, then verse 2.
    EXPECT_EQ("ka ki ku _ _ _ ma mi mu ra ri ru "
              "sa shi su e o ko ma mi mu ra ri ru "
              "sa shi su e o ko ma mi mu ra ri ru n ",
              sung(2, &warnings));
    EXPECT_EQ((std::vector<std::string>{"verse 3 runs out at measure 3 on pass 2: it is sung to verse 2",
                                        "verse 4 runs out at measure 1 on pass 3: it is sung to verse 3",
                                        "verse 4 runs out at measure 3 on pass 3: it is sung to verse 2"}),
              warnings);

    // A measure whose only words are of a later verse is a melisma of the verse sought,
    // and one with words of one verse below it shares them, both without a warning.
    std::vector<koe_import::PlayedNoteVerses> notes(3);
    notes[0] = {0, {2}, {}, true};
    notes[1] = {1, {1}, {}, false};
    notes[2] = {1, {}, {}, false};
    const std::vector<koe_import::PlayedMeasure> order = {{0, 1}, {0, 2}};
    const std::vector<MeasureMarks> two(1);
    warnings.clear();
    EXPECT_EQ((std::vector<int>{1, 1, 1}), koe_import::versesToSing(order, two, notes, 1, &warnings));
    EXPECT_TRUE(warnings.empty());

    koe_import::PartSelection asWritten;
    asWritten.unfold = false;
    const koe_import::Score written = koe_import::readMusicXml(xml, asWritten);
    EXPECT_EQ(13u, written.notes.size());
    EXPECT_TRUE(written.warnings.empty());
}

// Without repeat marks the unfolded import is the written one, byte for byte; with them
// --no-unfold gives what the score as written gives.
TEST(Unfold, ScoresWithoutRepeatsAreLeftAsWritten) {
    for (const char* file : {"musescore-twinkle.musicxml", "musescore-verses.musicxml", "phrase.musicxml",
                             "verses-source.musicxml"}) {
        const std::string data = slurp(kFixtures + file);
        for (int verse : {1, 2}) {
            koe_import::ImportOptions on, off;
            on.verse = off.verse = verse;
            off.unfold = false;
            koe_import::ImportResult a, b;
            std::string error;
            const bool okA = koe_import::importScore(data, file, on, &a, &error);
            const bool okB = koe_import::importScore(data, file, off, &b, &error);
            ASSERT_EQ(okA, okB) << file;
            EXPECT_EQ(a.sequence, b.sequence) << file << " verse " << verse;
            EXPECT_EQ(a.warnings, b.warnings) << file;
        }
    }
    // Tempo and dynamics marks repeat with their measures; the tempo goes on across the
    // jump back while the dynamics return to those written there, as MuseScore plays them.
    const std::string m1 = divisions(1) + tempo(60) + "<direction><direction-type><dynamics><f/></dynamics></direction-type></direction>" +
                           note("C4", 1) + note("D4", 1);
    const std::string m2 = "<barline location=\"left\"><repeat direction=\"forward\"/></barline>" + note("E4", 1) +
                           tempo(120) + "<direction><direction-type><dynamics><p/></dynamics></direction-type></direction>" +
                           note("F4", 1) + "<barline location=\"right\"><repeat direction=\"backward\"/></barline>";
    const koe_import::Score s = koe_import::readMusicXml(musicXml({m1, m2, note("G4", 2)}), {});
    std::vector<int> dyn;
    for (const auto& n : s.notes) dyn.push_back(n.dynamics);
    EXPECT_EQ((std::vector<int>{96, 96, 96, 49, 96, 49, 49}), dyn);
    ASSERT_EQ(2u, s.tempi.size());  // no return to 60 where the repeat starts again (at 4)
    EXPECT_EQ(60.0, s.tempi[0].bpm);
    EXPECT_EQ(3.0, s.tempi[1].at);
    EXPECT_EQ("measure 2, pass 2", s.notes[4].place);

    // A hairpin in a repeated measure ramps again on the second pass.
    auto mark = [](const std::string& inner) { return "<direction><direction-type>" + inner + "</direction-type></direction>"; };
    const std::string ramp = "<barline location=\"left\"><repeat direction=\"forward\"/></barline>" + divisions(1) +
                             mark("<dynamics><p/></dynamics>") + mark("<wedge type=\"crescendo\"/>") + note("C4", 1) +
                             note("D4", 1) + note("E4", 1) + mark("<wedge type=\"stop\"/>") + mark("<dynamics><f/></dynamics>") +
                             note("F4", 1) + "<barline location=\"right\"><repeat direction=\"backward\"/></barline>";
    const koe_import::Score h = koe_import::readMusicXml(musicXml({ramp}), {});
    std::vector<std::tuple<double, double, int, int>> rises;
    for (const auto& r : h.dynamicsCurve) {
        if (r.to > r.from) rises.emplace_back(r.start, r.end, r.from, r.to);
    }
    EXPECT_EQ((std::vector<std::tuple<double, double, int, int>>{{0, 3, 49, 96}, {4, 7, 49, 96}}), rises);
}

}  // namespace
