// Phrasing on import: breath marks and caesuras, grace notes (also against MuseScore's own
// playback of a score full of them), dynamics from another part, and hairpins as the
// song's dynamics curve.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <tuple>

#include "import/importer.h"
#include "score_builders.h"

namespace {

using namespace import_test;

const std::string kFixtures = std::string(KOE_SOURCE_DIR) + "/tests/import/fixtures/";

// A note of an imported song: clock, length, note number, dynamics, lyric.
using SongNote = std::tuple<int64_t, int64_t, int, int, std::string>;
using Point = std::pair<int64_t, int>;

struct Song {
    std::vector<SongNote> notes;
    std::vector<Point> dynamics;  // the [DynamicsBPList] points
};

Song parseSong(const std::string& text) {
    Song song;
    std::vector<int64_t> clocks;
    const std::regex event(R"(^(\d+)=ID#\d+$)");
    const std::regex block(R"(^\[ID#\d+\]$)");
    std::istringstream lines(text);
    std::string section;
    SongNote* current = nullptr;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, block)) {
            song.notes.emplace_back(clocks.at(song.notes.size()), 0, 0, 0, "");
            current = &song.notes.back();
            section = "note";
        } else if (!line.empty() && line[0] == '[') {
            section = line;
            current = nullptr;
        } else if (section == "[EventList]" && std::regex_match(line, m, event)) {
            clocks.push_back(std::stoll(m[1]));
        } else if (section == "[DynamicsBPList]" && !line.empty()) {
            const size_t eq = line.find('=');
            song.dynamics.emplace_back(std::stoll(line.substr(0, eq)), std::stoi(line.substr(eq + 1)));
        } else if (current && line.rfind("Length=", 0) == 0) {
            std::get<1>(*current) = std::stoll(line.substr(7));
        } else if (current && line.rfind("Note#=", 0) == 0) {
            std::get<2>(*current) = std::stoi(line.substr(6));
        } else if (current && line.rfind("Dynamics=", 0) == 0) {
            std::get<3>(*current) = std::stoi(line.substr(9));
        } else if (current && line.rfind("Lyric=", 0) == 0) {
            std::get<4>(*current) = line.substr(6);
        }
    }
    return song;
}

Song importSong(const std::string& data, const koe_import::ImportOptions& options = {}) {
    koe_import::ImportResult result;
    std::string error;
    EXPECT_TRUE(koe_import::importScore(data, "score", options, &result, &error)) << error;
    return parseSong(result.sequence);
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const std::string kBreath = "<notations><articulations><breath-mark/></articulations></notations>";
const std::string kCaesura = "<notations><articulations><caesura/></articulations></notations>";

// A grace note of `type` ("eighth", "16th"); `attributes` go into <grace>.
std::string grace(const std::string& pitch, const std::string& type, const std::string& attributes = "",
                  const std::string& inner = "") {
    return "<note><grace" + attributes + "/>" + inner + "<pitch><step>" + pitch.substr(0, 1) + "</step><octave>" +
           pitch.substr(1) + "</octave></pitch><type>" + type + "</type></note>";
}

std::string mark(const std::string& name) {
    return "<direction><direction-type><dynamics><" + name + "/></dynamics></direction-type></direction>";
}

std::string wedge(const std::string& type) {
    return "<direction><direction-type><wedge type=\"" + type + "\"/></direction-type></direction>";
}

std::string part2(const std::vector<std::string>& measures) {
    std::string s = "<part id=\"P2\">";
    for (size_t i = 0; i < measures.size(); ++i) s += "<measure number=\"" + std::to_string(i + 1) + "\">" + measures[i] + "</measure>";
    return s + "</part>";
}

// At 120 beats per minute a quarter note is 480 clocks and half a second; at 60, 480
// clocks and a second. The default breath is a sixteenth (120 clocks), at most 150 ms.
TEST(Phrasing, BreathsGraceNotesAndDynamicsFromOtherParts) {
    struct Case {
        std::string name, xml;
        std::vector<SongNote> expected;
        std::optional<double> breath = std::nullopt;
    };
    const std::string d1 = divisions(1), d2 = divisions(2);
    const std::vector<Case> cases = {
        {"a breath mark takes a sixteenth",
         musicXml({d1 + note("C4", 1, lyric("ka") + kBreath) + note("D4", 1, lyric("sa"))}),
         {{0, 360, 60, 64, "ka"}, {480, 480, 62, 64, "sa"}}},
        {"a caesura at 60 takes 150 ms",
         musicXml({d1 + tempo(60) + note("C4", 1, lyric("ka") + kCaesura) + note("D4", 1, lyric("sa"))}),
         {{0, 408, 60, 64, "ka"}, {480, 480, 62, 64, "sa"}}},
        {"a breath after a tied chain shortens its end",
         musicXml({d1 + note("C4", 1, "<tie type=\"start\"/>" + lyric("ka")) + note("C4", 1, "<tie type=\"stop\"/>" + kBreath) +
                   note("D4", 1, lyric("sa"))}),
         {{0, 840, 60, 64, "ka"}, {960, 480, 62, 64, "sa"}}},
        {"a rest after the mark holds the breath",
         musicXml({d2 + note("C4", 2, lyric("ka") + kBreath) + rest(1) + note("D4", 1, lyric("sa"))}),
         {{0, 480, 60, 64, "ka"}, {720, 240, 62, 64, "sa"}}},
        {"a short rest holds part of it",
         musicXml({divisions(8) + note("C4", 8, lyric("ka") + kBreath) + rest(1) + note("D4", 7, lyric("sa"))}),
         {{0, 420, 60, 64, "ka"}, {540, 420, 62, 64, "sa"}}},
        {"--breath 0.05",
         musicXml({d1 + note("C4", 1, lyric("ka") + kBreath) + note("D4", 1, lyric("sa"))}),
         {{0, 432, 60, 64, "ka"}, {480, 480, 62, 64, "sa"}}, 0.05},
        {"a breath never takes more than half the note",
         musicXml({divisions(4) + tempo(60) + note("C4", 1, lyric("ka") + kBreath) + note("D4", 3, lyric("sa"))}),
         {{0, 60, 60, 64, "ka"}, {120, 360, 62, 64, "sa"}}},
        {"the last note keeps its length",
         musicXml({d1 + note("C4", 1, lyric("ka")) + note("D4", 1, lyric("sa") + kBreath)}),
         {{0, 480, 60, 64, "ka"}, {480, 480, 62, 64, "sa"}}},
        {"an appoggiatura takes half the note and its syllable",
         musicXml({d2 + grace("E4", "eighth") + note("C4", 2, lyric("ka")) + note("D4", 2, lyric("sa"))}),
         {{0, 240, 64, 64, "ka"}, {240, 240, 60, 64, "a"}, {480, 480, 62, 64, "sa"}}},
        {"an acciaccatura takes 65 ms",
         musicXml({d2 + grace("E4", "eighth", " slash=\"yes\"") + note("C4", 2, lyric("ka"))}),
         {{0, 62, 64, 64, "ka"}, {62, 418, 60, 64, "a"}}},
        {"a grace note sings its own syllable",
         musicXml({d2 + grace("E4", "eighth", "", lyric("sa")) + note("C4", 2, lyric("ka"))}),
         {{0, 240, 64, 64, "sa"}, {240, 240, 60, 64, "ka"}}},
        {"graces ending a measure follow its last note",
         musicXml({d2 + note("C4", 4, lyric("ka")) + grace("D4", "16th") + grace("C4", "16th"), d2 + note("E4", 2, lyric("sa"))}),
         {{0, 480, 60, 64, "ka"}, {480, 240, 62, 64, "a"}, {720, 240, 60, 64, "a"}, {960, 480, 64, 64, "sa"}}},
        {"steal-time-previous takes from the note before",
         musicXml({d2 + note("C4", 2, lyric("ka")) + grace("E4", "eighth", " steal-time-previous=\"50\"") +
                   note("D4", 2, lyric("sa"))}),
         {{0, 240, 60, 64, "ka"}, {240, 240, 64, 64, "sa"}, {480, 480, 62, 64, "a"}}},
        {"steal-time-following takes from the note after",
         musicXml({d2 + note("C4", 2, lyric("ka")) + grace("E4", "eighth", " steal-time-following=\"25\"") +
                   note("D4", 2, lyric("sa"))}),
         {{0, 480, 60, 64, "ka"}, {480, 120, 64, 64, "sa"}, {600, 360, 62, 64, "a"}}},
        {"steal-time takes at most half the note",
         musicXml({d2 + note("C4", 2, lyric("ka")) + grace("E4", "eighth", " steal-time-following=\"80\"") +
                   note("D4", 2, lyric("sa"))}),
         {{0, 480, 60, 64, "ka"}, {480, 240, 64, 64, "sa"}, {720, 240, 62, 64, "a"}}},
        {"a grace chord sings its top note",
         musicXml({d2 + grace("E4", "16th") + "<note><grace/><chord/><pitch><step>G</step><octave>4</octave></pitch><type>16th</type></note>" +
                   note("C4", 2, lyric("ka"))}),
         {{0, 240, 67, 64, "ka"}, {240, 240, 60, 64, "a"}}},
        {"dynamics only in the piano part",
         musicXml({d1 + note("C4", 1, lyric("ka")) + note("D4", 1, lyric("sa")), d1 + note("E4", 1, lyric("ta"))},
                  {part2({d1 + mark("p") + note("C3", 2), d1 + mark("f") + note("C3", 1)})}),
         {{0, 480, 60, 49, "ka"}, {480, 480, 62, 49, "sa"}, {960, 480, 64, 96, "ta"}}},
        {"the voice's own marks win",
         musicXml({d1 + mark("mf") + note("C4", 1, lyric("ka")) + note("D4", 1, lyric("sa")), d1 + note("E4", 1, lyric("ta"))},
                  {part2({d1 + mark("p") + note("C3", 2), d1 + mark("f") + note("C3", 1)})}),
         {{0, 480, 60, 80, "ka"}, {480, 480, 62, 80, "sa"}, {960, 480, 64, 80, "ta"}}},
        // MuseScore's export: at 120 a breath takes a sixteenth (125 ms) from a quarter,
        // from the end of a tied chain and from an eighth under a caesura; the quarter rest
        // after "na" holds its breath, and the last note keeps its length.
        {"MuseScore's export of breath marks and a caesura", slurp(kFixtures + "musescore-breath.musicxml"),
         {{0, 360, 72, 64, "ka"}, {480, 480, 74, 64, "sa"}, {960, 1800, 76, 64, "ta"}, {2880, 480, 77, 64, "na"},
          {3840, 120, 79, 64, "ha"}, {4080, 240, 76, 64, "ma"}, {4320, 480, 74, 64, "ra"}, {4800, 960, 72, 64, "a"}}},
        {"sound dynamics are clamped to 0..127",
         musicXml({d1 + "<direction><sound dynamics=\"1e308\"/></direction>" + note("C4", 1, lyric("ka")) +
                   "<sound dynamics=\"-40\"/>" + note("D4", 1, lyric("sa"))}),
         {{0, 480, 60, 127, "ka"}, {480, 480, 62, 0, "sa"}}},
    };
    for (const Case& c : cases) {
        koe_import::ImportOptions options;
        options.breath = c.breath;
        const Song song = importSong(c.xml, options);
        EXPECT_EQ(c.expected, song.notes) << c.name;
        EXPECT_TRUE(song.dynamics.empty()) << c.name << ": a song without hairpins has no curve";
    }
    // --breath 0 breathes nowhere.
    koe_import::ImportOptions none;
    none.breath = 0.0;
    EXPECT_EQ(480, std::get<1>(importSong(cases[0].xml, none).notes[0]));
}

// Hairpins ramp the [DynamicsBPList] curve, one point per level at least 10 clocks
// apart, and the notes' Dynamics follow the curve where they start.
TEST(Phrasing, HairpinsBecomeRampsOfTheDynamicsCurve) {
    struct Case {
        std::string name, xml;
        Point first, last;     // the ramp's ends (a mark may follow)
        size_t points;         // on the curve
        std::vector<int> notes;  // the notes' Dynamics
    };
    const std::string d1 = divisions(1);
    auto four = [&](const std::string& a, const std::string& b, const std::string& c) {
        return musicXml({d1 + a + note("C4", 1, lyric("ka")) + note("D4", 1) + b + note("E4", 1) + c + note("F4", 1)});
    };
    const std::vector<Case> cases = {
        // 49 to 96 over 960 clocks: 47 steps of about 20 clocks.
        {"a crescendo to the next mark", four(mark("p") + wedge("crescendo"), wedge("stop") + mark("f"), ""),
         {0, 49}, {960, 96}, 48, {49, 73, 96, 96}},
        {"a diminuendo with no mark after falls one rung (f to mf)", four(mark("f") + wedge("diminuendo"), wedge("stop"), ""),
         {0, 96}, {960, 80}, 17, {96, 88, 80, 80}},
        {"a hairpin without a stop runs to the next mark", four(mark("mf") + wedge("crescendo"), mark("ff"), ""),
         {0, 80}, {960, 112}, 33, {80, 96, 112, 112}},
        // The crescendo climbs p to mp by beat 2 (16 steps of 30 clocks); pp follows at beat 3.
        {"a crescendo whose next mark is softer climbs a rung",
         musicXml({d1 + mark("p") + wedge("crescendo") + note("C4", 1, lyric("ka")) + wedge("stop") + note("D4", 1) +
                   mark("pp") + note("E4", 1)}),
         {0, 49}, {480, 64}, 17, {49, 64, 33}},
        // The piano part's hairpin serves a voice without marks of its own.
        {"a hairpin in the piano part",
         musicXml({d1 + note("C4", 1, lyric("ka")) + note("D4", 1) + note("E4", 1)},
                  {part2({d1 + mark("pp") + wedge("crescendo") + note("C3", 2) + wedge("stop") + mark("mp") + note("C3", 1)})}),
         {0, 33}, {960, 64}, 32, {33, 49, 64}},
    };
    for (const Case& c : cases) {
        const Song song = importSong(c.xml);
        ASSERT_FALSE(song.dynamics.empty()) << c.name;
        EXPECT_EQ(c.first, song.dynamics.front()) << c.name;
        EXPECT_EQ(c.points, song.dynamics.size()) << c.name;
        const auto last = std::find(song.dynamics.begin(), song.dynamics.end(), c.last);
        ASSERT_NE(song.dynamics.end(), last) << c.name;
        for (auto p = song.dynamics.begin() + 1; p <= last; ++p) {
            EXPECT_GE(p->first - (p - 1)->first, 10) << c.name << " point " << p - song.dynamics.begin();
            EXPECT_EQ(1, std::abs(p->second - (p - 1)->second)) << c.name << " point " << p - song.dynamics.begin();
        }
        std::vector<int> dynamics;
        for (const SongNote& n : song.notes) dynamics.push_back(std::get<3>(n));
        EXPECT_EQ(c.notes, dynamics) << c.name;
    }
}

// tests/import/fixtures/grace-source.musicxml holds every kind of grace note MuseScore
// plays differently; MuseScore 3.2 exported it as MusicXML and as MIDI (README.md). Both
// MusicXML files import with MuseScore's own timing: every note starts within a clock
// (2.1 ms at the score's 60 beats per minute) of where the MIDI export plays it.
TEST(Phrasing, GraceNotesStartWhereMuseScorePlaysThem) {
    const Song played = importSong(slurp(kFixtures + "musescore-grace.mid"));
    ASSERT_EQ(56u, played.notes.size());
    for (const char* file : {"grace-source.musicxml", "musescore-grace.musicxml"}) {
        const Song song = importSong(slurp(kFixtures + file));
        ASSERT_EQ(played.notes.size(), song.notes.size()) << file;
        for (size_t i = 0; i < song.notes.size(); ++i) {
            EXPECT_EQ(std::get<2>(played.notes[i]), std::get<2>(song.notes[i])) << file << " note " << i;
            EXPECT_NEAR(static_cast<double>(std::get<0>(played.notes[i])), static_cast<double>(std::get<0>(song.notes[i])), 1.0)
                << file << " note " << i;
        }
    }
    // Measure 9 (MuseScore's export drops lyrics on grace notes; the source keeps them): a
    // grace note with a syllable sings it, one without takes the main note's, which then
    // continues on its vowel.
    const Song source = importSong(slurp(kFixtures + "grace-source.musicxml"));
    std::vector<std::string> lyrics;
    for (size_t i = 33; i < 38; ++i) lyrics.push_back(std::get<4>(source.notes[i]));
    EXPECT_EQ((std::vector<std::string>{"ka", "sa", "ta", "na", "a"}), lyrics);
}

}  // namespace
