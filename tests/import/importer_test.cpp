// The whole import: tempo folding, the sequence file's layout, voicebank warnings,
// compressed MusicXML, the command's exit statuses and atomic output, and files exported
// by notation and sequencing programs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "import/importer.h"
#include "import/timeline.h"
#include "score_builders.h"

namespace {

using namespace import_test;

// The built command, started through the shell by the tests named ImportCommand; the Importer
// tests call importScore in their own process instead, where they can compare results and warnings
// directly.
const std::string kImporter = std::string(KOE_BINARY_DIR) + "/tools/import/koe-import";
const std::string kFixtures = std::string(KOE_SOURCE_DIR) + "/tests/import/fixtures/";
// Lies in the build tree, not the source tree, so the examples must have been built before the
// tests that use it can run.
const std::string kExampleOto = std::string(KOE_BINARY_DIR) + "/examples/voicebank/oto.ini";

// A scratch directory that lives as long as the object and goes with all its contents. Several
// tests count the files in theirs to prove that nothing was left behind, so a helper that needs
// files of its own makes its own TempDir.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X in place, so the name has to be a writable array and not a
        // string literal.
        char name[] = "/tmp/koe-import-test-XXXXXX";
        path_ = mkdtemp(name) ? name : "";
    }
    ~TempDir() {
        // The overload that takes an error code does not throw for a file system error, which
        // matters because an exception leaving a destructor would end the whole test program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Gives the path of `name` in the directory. With empty content nothing is created, which is
    // how the tests name outputs still to be written and inputs that must be missing.
    std::string file(const std::string& name, const std::string& content = "") const {
        const std::string p = path_ + "/" + name;
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // file is complete before a caller hands its path to another process.
        if (!content.empty()) std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Reads the whole file as bytes, without any conversion, since songs may be in code page 932 and
// containers are binary. A file that cannot be opened gives an empty string rather than a failure.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Uses EXPECT because ASSERT can only stand in a function returning void; after a failed import
// the caller goes on with whatever is in the result. The name score.musicxml is passed for MIDI
// and zip data too, so the format has to be told from the bytes, and it is the name the header
// lines expected below contain.
koe_import::ImportResult importOrFail(const std::string& data, const koe_import::ImportOptions& options = {}) {
    koe_import::ImportResult result;
    std::string error;
    EXPECT_TRUE(koe_import::importScore(data, "score.musicxml", options, &result, &error)) << error;
    return result;
}

// A clock lasts 60 / (480 * tempo) seconds, 1.25 ms at the tempo of 100 used here, so the
// tolerance is 0.625 ms: the clock must be the nearest whole one. The position at 400 quarters
// shows that rounding does not add up over a long song.
TEST(Timeline, EveryPositionWithinHalfAClockOfItsRealTime) {
    // 100 beats per minute, from quarter 3 on 73, from quarter 7 on 181.5.
    const std::vector<koe_import::TempoChange> tempi = {{0, 100}, {3, 73}, {7, 181.5}};
    // Without a tempo asked for, the sequence takes the score's first one, 100, and the later
    // changes are expressed in clocks alone.
    const koe_import::Timeline t(tempi, std::nullopt);
    EXPECT_EQ("100", t.tempoText());
    for (double q : {0.0, 1.0 / 3, 2.9, 3.0, 3.5, 5.0 + 1.0 / 7, 7.0, 11.25, 400.0}) {
        // Three quarters at 100 take 1.8 s, the next four at 73 take 3.288 s, and the rest run at
        // 181.5. Quarter 11.25 is thus at 5.088 + 4.25 * 60 / 181.5 = 6.493 s, or 5194.1 clocks,
        // and clock 5194 is within the tolerance.
        double real = q <= 3 ? q * 0.6 : q <= 7 ? 1.8 + (q - 3) * 60 / 73 : 1.8 + 4 * 60.0 / 73 + (q - 7) * 60 / 181.5;
        EXPECT_NEAR(real, t.clock(q) * 60.0 / (480 * t.tempo()), 0.5 * 60.0 / (480 * t.tempo())) << q;
    }
    // Another sequence tempo scales the song: the clocks stay, the tempo changes.
    const koe_import::Timeline faster(tempi, 150.0);
    // Equal clocks at 150 instead of 100 mean that the whole song plays one and a half times as
    // fast, with the proportions between its tempi kept.
    EXPECT_EQ("150", faster.tempoText());
    EXPECT_EQ(t.clock(11.25), faster.clock(11.25));
    // Written to three decimals; a score without tempo runs at 120.
    EXPECT_EQ("126", koe_import::formatTempo(60.0e6 / 476190));
    // Zeros at the end are dropped, and a whole number loses its point as well: the 126 above
    // comes from 126.000126, a tempo stored as whole microseconds per quarter.
    EXPECT_EQ("97.5", koe_import::formatTempo(97.5));
    EXPECT_EQ("120", koe_import::Timeline({}, std::nullopt).tempoText());
    EXPECT_EQ(960, koe_import::Timeline({}, std::nullopt).clock(2.0));
}

// Compares the entire sequence byte for byte, so a change to the header, the order of the sections
// or the blank lines between them has to be made here too.
TEST(Importer, WritesTheSequenceLayoutDeterministically) {
    TempDir dir;
    const std::string oto = dir.file("oto.ini", "ka.wav=,1\nあ.wav=,1\n");  // UTF-8 names
    // With two divisions to the quarter a unit is 240 clocks: C4 lasts 480, D4 720, the rest 240
    // and G4 480. The rest gets no event; it is the gap between the end of D4 at 1200 and the
    // start of G4 at 1440.
    const std::string xml = musicXml({divisions(2) + tempo(90) +
                                      note("C4", 2, lyric("か")) + note("D4", 3, lyric("ka")) + rest(1) +
                                      "<direction><direction-type><dynamics><ff/></dynamics></direction-type></direction>" +
                                      note("G4", 2)});
    koe_import::ImportOptions options;
    options.voicebankPath = oto;
    // The table holds ka and あ, so か must be found under its romanised name, and the G4 without a
    // lyric, which takes the default "a" after the rest, under its kana. Both directions succeed,
    // hence no warnings.
    const koe_import::ImportResult r = importOrFail(xml, options);
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ("// Imported by koe-import from score.musicxml (MusicXML, part 1 (P1 \"Voice\"), voice 1).\n"
              "// Every tempo change is folded into the clocks: 480 clocks are a quarter note at the\n"
              "// tempo below. Lyrics are in UTF-8.\n"
              "//@bar 0 1\n"
              "\n[Tempo]\n90\n"
              "\n[oto.ini]\n" + oto + "\n"
              "\n[EventList]\n0=ID#0\n480=ID#1\n1440=ID#2\n1920=EOS\n"
              "\n[ID#0]\nType=Anote\nLength=480\nNote#=60\nDynamics=64\nLyric=ka\n"
              "\n[ID#1]\nType=Anote\nLength=720\nNote#=62\nDynamics=64\nLyric=ka\n"
              "\n[ID#2]\nType=Anote\nLength=480\nNote#=67\nDynamics=112\nLyric=あ\n",
              r.sequence);
    // A second import of the same input has to give the same bytes, so nothing that varies between
    // runs, such as the time of day, may enter the sequence.
    EXPECT_EQ(r.sequence, importOrFail(xml, options).sequence);

    // Without a voicebank: lyrics as written, in code page 932, no [oto.ini].
    koe_import::ImportOptions plain;
    // An octave down: C4 goes from 60 to 48 and G4 from 67 to 55, while the dynamics stay.
    plain.transpose = -12;
    const std::string s = importOrFail(xml, plain).sequence;
    EXPECT_EQ(std::string::npos, s.find("[oto.ini]"));
    EXPECT_NE(std::string::npos, s.find("Note#=48\nDynamics=64\nLyric=\x82\xa9\n"));
    EXPECT_NE(std::string::npos, s.find("Note#=55\nDynamics=112\nLyric=a\n"));  // the default after a rest
}

// The score's bars are recorded at their clocks, whatever the meter and the tempo: a bar
// of 3/4, one of 2/4 at half the tempo (twice the clocks), and a pickup numbered 0.
TEST(Importer, RecordsTheBarsAtTheirClocks) {
    // Spelled out here because the measures need numbers of their own, starting with an implicit 0
    // for the pickup. The second tempo sits inside measure 2, so the change falls exactly on a bar
    // line.
    const std::string xml = "<?xml version=\"1.0\"?>\n<score-partwise version=\"4.0\"><part-list><score-part "
                            "id=\"P1\"><part-name>V</part-name></score-part></part-list><part id=\"P1\">"
                            "<measure number=\"0\" implicit=\"yes\">" + divisions(1) + tempo(120) +
                            note("C4", 1, lyric("a")) + "</measure><measure number=\"1\">" + note("D4", 3) +
                            "</measure><measure number=\"2\">" + tempo(60) + note("E4", 2) +
                            "</measure><measure number=\"3\">" + note("F4", 1) + "</measure></part></score-partwise>\n";
    // The sequence runs at 120. The pickup ends at 480 and the three quarters of bar 1 at 480 +
    // 1440 = 1920; the two quarters of bar 2 at 60 last 2 s, which is 1920 clocks at 120, so bar 3
    // begins at 3840.
    const std::string s = importOrFail(xml, {}).sequence;
    EXPECT_NE(std::string::npos, s.find("//@bar 0 0\n//@bar 480 1\n//@bar 1920 2\n//@bar 3840 3\n\n[Tempo]\n120\n")) << s;
}

// One written note may become two events or a shorter one, so the IDs count the events written and
// not the notes of the score: four notes give five events here.
TEST(Importer, SplitNotesAreWrittenAsConsecutiveNotes) {
    // おっ: お and a closing rest; おん: お then ん; a closure at the end keeps the song's end.
    TempDir dir;
    const std::string oto = dir.file("oto.ini", "お.wav=,1\nん.wav=,1\nか.wav=,1\n");
    // The third lyric stands in quotation brackets, which must be stripped before the table is
    // searched; otherwise it would be reported as missing and the check for no warnings would
    // fail.
    const std::string xml = musicXml({divisions(1) + tempo(120) + note("C4", 1, lyric("おっ")) + note("D4", 1, lyric("おん")) +
                                      note("E4", 1, lyric("「か」")) + note("F4", 1, lyric("かっ"))});
    koe_import::ImportOptions options;
    options.voicebankPath = oto;
    const koe_import::ImportResult r = importOrFail(xml, options);
    EXPECT_TRUE(r.warnings.empty());
    const std::string events = r.sequence.substr(r.sequence.find("[EventList]"));
    // A closing っ takes a fifth of its note, 480 - 96 = 384, and ん a quarter, 360 + 120. The last
    // note stops at 1440 + 384 = 1824, yet EOS stays at 1920, where the written note ends.
    EXPECT_EQ("[EventList]\n0=ID#0\n480=ID#1\n840=ID#2\n960=ID#3\n1440=ID#4\n1920=EOS\n"
              "\n[ID#0]\nType=Anote\nLength=384\nNote#=60\nDynamics=64\nLyric=お\n"
              "\n[ID#1]\nType=Anote\nLength=360\nNote#=62\nDynamics=64\nLyric=お\n"
              "\n[ID#2]\nType=Anote\nLength=120\nNote#=62\nDynamics=64\nLyric=ん\n"
              "\n[ID#3]\nType=Anote\nLength=480\nNote#=64\nDynamics=64\nLyric=か\n"
              "\n[ID#4]\nType=Anote\nLength=384\nNote#=65\nDynamics=64\nLyric=か\n",
              events);
}

// A part of one note without a lyric.
std::string partOf(int id) {
    return "<part id=\"P" + std::to_string(id) + "\"><measure number=\"1\">" + divisions(1) + note("G4", 1) + "</measure></part>";
}

// Repeats unfolded: the bars as played, each with its written number; the MIDI export of
// the same score has as many bars from its time signatures, numbered on.
TEST(Importer, RecordsTheBarsAsPlayed) {
    // Lists the bar numbers of a song in order. A line reads "//@bar clock number", so the last
    // blank before the line's end marks where the number starts: "//@bar 480 1" gives "1". The
    // clocks are left out, as only the numbering is compared.
    const auto numbers = [](const std::string& song) {
        std::string out;
        for (size_t at = song.find("//@bar "); at != std::string::npos; at = song.find("//@bar ", at + 1)) {
            const size_t end = song.find('\n', at);
            out += song.substr(song.rfind(' ', end) + 1, end - song.rfind(' ', end) - 1) + " ";
        }
        return out;
    };
    // Bars 2 and 3 are played three times and keep their written numbers, so a number may occur
    // more than once in a song and cannot serve as a key to a single bar.
    const std::string xml = numbers(importOrFail(slurp(kFixtures + "musescore-unfold-repeats.musicxml")).sequence);
    EXPECT_EQ("1 2 3 2 3 2 3 4 5 ", xml);
    // The same nine bars as played, but counted from 1 to 9 as they sound, since here they are
    // derived from time signatures and not from numbered measures.
    const std::string midi = numbers(importOrFail(slurp(kFixtures + "musescore-unfold-repeats.mid")).sequence);
    EXPECT_EQ("1 2 3 4 5 6 7 8 9 ", midi);
}

TEST(Importer, WarnsOnceForEachLyricTheVoicebankLacksOrTheSequenceCannotHold) {
    TempDir dir;
    // The bytes 82 A0 are not valid UTF-8, so this table can only be in code page 932. The song
    // has to share the table's encoding, which is why a lyric outside that code page is a problem
    // here.
    const std::string oto = dir.file("oto.ini", "a.wav=,1\nka.wav=,1\n\x82\xa0.wav=,1\n");  // code page 932
    // Two measures of four notes and one: the last zu is ID#4 in measure 2, so the lyric's three
    // notes are spread over both measures.
    const std::string xml =
        musicXml({divisions(1) + note("C4", 1, lyric("zu")) + note("D4", 1, lyric("EOS")) + note("E4", 1, lyric("zu")) +
                      note("F4", 1, lyric("\xf0\x9f\x8e\xb5")),  // a character code page 932 lacks
                  divisions(1) + note("G4", 1, lyric("zu"))});
    koe_import::ImportOptions options;
    options.voicebankPath = oto;
    // The replacement is itself in the table. Were it not, the notes that fall back to it would
    // turn up in the warning about missing lyrics as well and change its counts.
    options.defaultLyric = "ka";
    const koe_import::ImportResult r = importOrFail(xml, options);
    // One warning for EOS, which is also the end mark of the event list, one for the character
    // that cannot be encoded, and a single one for the three notes on zu.
    ASSERT_EQ(3u, r.warnings.size());
    EXPECT_EQ("lyric \"EOS\" cannot be written in code page 932 or would break the sequence; sung as \"ka\": "
              "ID#1 (measure 1)", r.warnings[0]);
    EXPECT_NE(std::string::npos, r.warnings[1].find("sung as \"ka\": ID#3 (measure 1)"));
    EXPECT_EQ("1 lyric is not in " + oto + " (3 notes, sung silent): zu (--verbose lists the notes)", r.warnings[2]);
    EXPECT_EQ(std::string::npos, r.sequence.find("EOS\n[")) << "EOS only ends the event list";
    // --verbose adds a line for each lyric naming its notes.
    options.verbose = true;
    const koe_import::ImportResult v = importOrFail(xml, options);
    // The verbose run keeps the summary line, without its hint about --verbose, and puts the line
    // with the places after it.
    ASSERT_EQ(4u, v.warnings.size());
    EXPECT_EQ("1 lyric is not in " + oto + " (3 notes, sung silent): zu", v.warnings[2]);
    EXPECT_EQ("lyric \"zu\" is not in " + oto + ": ID#0 (measure 1), ID#2 (measure 1), ID#4 (measure 2)", v.warnings[3]);
}

// Every warning the importer gives, each from a small score: (score, options, the expected
// lines in order).
TEST(Importer, WarningsThatHelp) {
    TempDir dir;
    const std::string oto = dir.file("oto.ini", "a.wav=,1\nka.wav=,1\n");  // UTF-8 (ASCII) names
    // Builds a further part with the given number of sung notes, so that a case can decide which
    // part has the most lyrics.
    auto sung = [](int id, int notes) {
        std::string m = divisions(1);
        for (int i = 0; i < notes; ++i) m += note("E4", 1, lyric("ka"));
        return "<part id=\"P" + std::to_string(id) + "\"><measure number=\"1\">" + m + "</measure></part>";
    };
    koe_import::ImportOptions table;
    table.voicebankPath = oto;
    koe_import::ImportOptions part3 = table;
    part3.part = "3";
    // At 0.001 beats per minute a quarter lasts 60000 s, so the four quarters of the last case
    // take 240000 s, the 2.78 days in its warning. No table is set, which keeps the lyric from
    // adding a warning.
    koe_import::ImportOptions slow;
    slow.tempo = 0.001;
    std::string missing = divisions(1);
    // Three notes on zu, two on ki and one on mo make the six notes in the expected warning and
    // give its order.
    for (const char* l : {"zu", "ki", "zu", "mo", "zu", "ki"}) missing += note("C4", 1, lyric(l));
    // The backup moves the position back by one quarter, so the note of voice 2 starts together
    // with that of voice 1 and not after it.
    const std::string twoVoices = divisions(1) + note("C4", 1, lyric("ka")) + "<backup><duration>1</duration></backup>" +
                                  note("A3", 1, "<voice>2</voice>" + lyric("a"));
    struct Case {
        std::string what, xml;
        koe_import::ImportOptions options;
        std::vector<std::string> warnings;
    };
    // Left to itself the importer sings the part with the most sung notes: part 2 with three,
    // against one and two in its neighbours. With one sung note in either voice of a part, voice 1
    // is kept. The warnings name the options that would choose otherwise.
    const std::vector<Case> cases = {
        {"no lyrics anywhere", musicXml({divisions(1) + note("C4", 1) + note("D4", 1)}), table,
         {"the score has no lyrics: every note sings \"a\""}},
        {"a part without lyrics asked for", musicXml({divisions(1) + note("C4", 1, lyric("ka"))}, {sung(2, 1), partOf(3)}), part3,
         {"part 3 (P3 \"Part 3\"), voice 1 has no lyrics: every note sings \"a\""}},
        {"other parts with lyrics", musicXml({divisions(1) + note("C4", 1, lyric("ka"))}, {sung(2, 3), sung(3, 2)}), table,
         {"part 2 (P2 \"Part 2\") is sung (3 notes with a lyric); part 1 (P1 \"Voice\") "
          "(1 note with a lyric), part 3 (P3 \"Part 3\") (2 notes with a lyric) also have lyrics: pick with --part 1 or --part 3"}},
        {"a voice with lyrics left out", musicXml({twoVoices}), table,
         {"part 1 (P1 \"Voice\"), voice 1 is sung; voice 2 also has lyrics (1 note) and is left out: pick it with --voice 2"}},
        {"lyrics the table lacks, most notes first", musicXml({missing}), table,
         {"3 lyrics are not in " + oto + " (6 notes, sung silent): zu, ki, mo (--verbose lists the notes)"}},
        {"a song of days", musicXml({divisions(1) + note("C4", 4, lyric("a"))}), slow,
         {"at 0.001 beats per minute the song lasts 2.78 days; koe needs about 25 MB of memory per minute of song and "
          "will likely refuse it"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The lists are compared whole, so a surplus warning or a changed order fails just as a
        // missing one does.
        EXPECT_EQ(c.warnings, importOrFail(c.xml, c.options).warnings);
    }
}

TEST(Importer, HeaderInTheSongsEncodingWithNamesOnOneLine) {
    std::string xml = musicXml({divisions(1) + note("C4", 1, lyric("か"))});
    // 28 is the length of the element being replaced: 11 for the opening tag, 5 for the name and
    // 12 for the closing tag. The new name contains a line break, which has to become a blank, or
    // the rest of the name would stand outside the header's comment line.
    xml.replace(xml.find("<part-name>Voice</part-name>"), 28, "<part-name>Flöte\n♪ 歌</part-name>");
    // Code page 932 has ♪ and 歌 but no ö.
    const koe_import::ImportResult r = importOrFail(xml);
    const std::string firstLine = r.sequence.substr(0, r.sequence.find('\n'));
    // The ö takes two bytes in UTF-8 but gives one question mark: replacing goes by characters, as
    // does the count in the warning. The other two characters appear as their code page 932 bytes.
    EXPECT_EQ("// Imported by koe-import from score.musicxml (MusicXML, part 1 (P1 \"Fl?te \x81\xf4 \x89\xcc\"), voice 1).",
              firstLine);
    ASSERT_EQ(1u, r.warnings.size());
    // The warning quotes the header as it was before the replacement, so the reader can see which
    // character was lost.
    EXPECT_EQ("1 character of the header cannot be written in code page 932 and is written as \"?\": Imported by "
              "koe-import from score.musicxml (MusicXML, part 1 (P1 \"Flöte ♪ 歌\"), voice 1).",
              r.warnings[0]);
    // A UTF-8 table keeps it whole.
    TempDir dir;
    koe_import::ImportOptions utf8;
    utf8.voicebankPath = dir.file("oto.ini", "か.wav=,1\n");
    const koe_import::ImportResult u = importOrFail(xml, utf8);
    EXPECT_TRUE(u.warnings.empty());
    EXPECT_EQ(0u, u.sequence.find("// Imported by koe-import from score.musicxml (MusicXML, part 1 (P1 \"Flöte ♪ 歌\"), voice 1).\n"));
}

// Packs the files, in the order given, into a zip archive and returns its bytes. The archive is
// built on disk in a directory that is gone when the function returns.
std::string zipOf(const std::vector<std::pair<std::string, std::string>>& files) {
    TempDir dir;
    const std::string path = dir.file("score.mxl");
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const auto& [name, content] : files) {
        // The last argument, 0, leaves the buffer with the caller, and libzip reads it when the
        // archive is closed. The strings in `files` must therefore stay alive and unchanged until
        // zip_close.
        zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
        zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
    }
    // Writes the archive; before this call there is no file for slurp to read.
    zip_close(z);
    return slurp(path);
}

TEST(Importer, CompressedMusicXml) {
    const std::string xml = musicXml({divisions(1) + note("A4", 1, lyric("a"))});
    // The picture comes first on purpose: the root file must be picked by its media type, not by
    // its position, and its path may lead into a folder of the archive.
    const std::string container =
        "<?xml version=\"1.0\"?><container><rootfiles>"
        "<rootfile full-path=\"cover.png\" media-type=\"image/png\"/>"
        "<rootfile full-path=\"score/song.xml\" media-type=\"application/vnd.recordare.musicxml+xml\"/>"
        "</rootfiles></container>";
    const std::string good = zipOf({{"mimetype", "application/vnd.recordare.musicxml"},
                                    {"META-INF/container.xml", container},
                                    {"score/song.xml", xml}});
    EXPECT_NE(std::string::npos, importOrFail(good).sequence.find("Note#=69"));

    // Four ways to fail, each with a message of its own: no container file, a container naming an
    // absent score, a container naming none, and data that only begins like a zip. The length 22
    // covers the 21 characters and the terminating zero.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {zipOf({{"song.xml", xml}}), "the container has no META-INF/container.xml"},
        {zipOf({{"META-INF/container.xml", container}}), "the container has no score/song.xml"},
        {zipOf({{"META-INF/container.xml", "<container><rootfiles/></container>"}}), "names no MusicXML root file"},
        {std::string("PK\x03\x04 not really a zip", 22), "not a readable zip container"},
    };
    for (const auto& [data, expected] : bad) {
        koe_import::ImportResult r;
        std::string error;
        EXPECT_FALSE(koe_import::importScore(data, "x.mxl", {}, &r, &error));
        EXPECT_NE(std::string::npos, error.find(expected)) << error;
    }
}

// Runs the command and returns its exit status, or -1 if it did not exit normally, which no test
// expects. The arguments pass through a shell, so callers quote paths themselves. Standard error
// is caught in a directory of its own, so the callers' file counts are not disturbed; `err` is
// overwritten, not appended to.
int run(const std::string& args, std::string* err = nullptr) {
    TempDir dir;
    const std::string errFile = dir.file("stderr");
    const int status = std::system((kImporter + " " + args + " >/dev/null 2>'" + errFile + "' </dev/null").c_str());
    if (err) *err = slurp(errFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Status 2 means wrong usage and 1 an import that failed. The steps share one directory whose
// files are counted at the end, so a step that succeeds must write to song.txt or remove what it
// wrote.
TEST(ImportCommand, ExitStatusesAndAtomicOutput) {
    TempDir dir;
    const std::string score = dir.file("song.musicxml", musicXml({divisions(1) + note("C4", 1, lyric("a"))}));
    const std::string broken = dir.file("broken.musicxml", "<score-partwise><part>");
    const std::string out = dir.file("song.txt");
    std::string err;
    EXPECT_EQ(0, run("--help"));
    EXPECT_EQ(0, run("--version"));
    EXPECT_EQ(2, run("", &err));
    // Searching backwards from position 0 can match only there, which makes this a test for the
    // beginning of the message.
    EXPECT_EQ(0u, err.rfind("koe-import: ", 0)) << err;
    EXPECT_NE(std::string::npos, err.find("\nRun 'koe-import --help' for usage.")) << err;
    EXPECT_EQ(2, run("'" + score + "' -o '" + out + "' --midi-encoding ebcdic"));
    EXPECT_EQ(2, run("'" + score + "' -o '" + out + "' --verse 0"));
    EXPECT_EQ(2, run("'" + score + "' -o '" + out + "' --default-lyric ''"));
    EXPECT_EQ(2, run("'" + score + "' -o '" + out + "' --lyric-language xx", &err));
    EXPECT_NE(std::string::npos, err.find("espeak-ng has no language \"xx\"")) << err;
    EXPECT_EQ(0, run("'" + score + "' -o '" + dir.file("en.txt") + "' --lyric-language EN", &err)) << err;  // any case
    std::filesystem::remove(dir.file("en.txt"));
    // The C library's number parsing takes nan, inf and hexadecimal, and stops quietly at the
    // second point of 1.2.3, so the option needs checks beyond it; -0.1 and 11 are plain numbers
    // outside the range.
    for (const char* breath : {"nan", "inf", "0x1", "-0.1", "11", "1.2.3"}) {
        EXPECT_EQ(2, run("'" + score + "' -o '" + out + "' --breath " + breath)) << breath;
    }
    EXPECT_EQ(0, run("'" + score + "' -o '" + out + "' --breath 0.1"));

    // Replaces the song written with --breath just above; its content is the reference for the
    // failed import that follows.
    EXPECT_EQ(0, run("'" + score + "' -o '" + out + "'"));
    const std::string first = slurp(out);
    EXPECT_NE(std::string::npos, first.find("Lyric=a\n"));
    // A failed import leaves the earlier file as it was and no temporary beside it.
    EXPECT_EQ(1, run("'" + broken + "' -o '" + out + "'", &err));
    EXPECT_EQ("koe-import: " + broken + ": line 1: Start-end tags mismatch\n", err);
    EXPECT_EQ(first, slurp(out));
    EXPECT_EQ(1, run("'" + dir.file("missing.mid") + "' -o '" + dir.file("x.txt") + "'", &err));
    EXPECT_EQ("koe-import: cannot read " + dir.file("missing.mid") + ": No such file or directory\n", err);
    // A directory can be opened for reading on Linux and fails only when read, so this takes
    // another path through the error handling than the missing file does.
    EXPECT_EQ(1, run("'" + dir.path() + "' -o '" + dir.file("x.txt") + "'", &err));
    EXPECT_EQ("koe-import: cannot read " + dir.path() + ": Is a directory\n", err);
    EXPECT_EQ(1, run("'" + score + "' -o '" + dir.path() + "/no/such/dir/x.txt'", &err));
    EXPECT_NE(std::string::npos, err.find("cannot write")) << err;
    EXPECT_EQ(1, run("'" + score + "' -o '" + dir.file("y.txt") + "' --voicebank '" + dir.file("none.ini") + "'"));
    int entries = 0;
    for (const char* f : {"song.musicxml", "broken.musicxml", "song.txt", "stderr"}) entries += access(dir.file(f).c_str(), F_OK) == 0;
    EXPECT_EQ(3, entries);  // no x.txt, y.txt or temporaries (stderr lives in run's own directory)
    // ls -A lists hidden names too, so a temporary starting with a dot would be counted; the list
    // of names above could not reveal one.
    EXPECT_EQ(0, std::system(("test $(ls -A '" + dir.path() + "' | wc -l) -eq 3").c_str()));
}

// Files exported by notation and sequencing programs (tests/import/fixtures/README.md
// names the programs): they import with the example voicebank, without warnings, except
// for lyrics the voicebank lacks and the parts without lyrics (MuseScore 3's MIDI export
// leaves the words out; a piano part has none).
TEST(ImportCommand, FilesExportedByOtherPrograms) {
    // The arguments are appended after the common ones, so a case can add a part, a verse or
    // another option. The number of notes is that of the events in the song after repeats are
    // unfolded, not of the notes on the page.
    struct Case {
        std::string file, args;
        size_t notes;
        std::string excerpt = "";  // a piece of the song that must appear
        std::string warning = "";  // the one warning besides lyrics the table lacks
    };
    // Unfolding shows in the D.S. al coda score: 22 notes as played and 12 as written. In the
    // LilyPond file sixteen quarters at 96 reach clock 16 * 480 = 7680, and a quarter at 72 then
    // takes 480 * 96 / 72 = 640, which puts the next note at 8320.
    const std::vector<Case> cases = {
        {"musescore-twinkle.musicxml", "", 46}, {"musescore-twinkle.mxl", "", 46},
        {"musescore-twinkle.mid", "", 46, "", "the score has no lyrics: every note sings \"a\""},
        {"musescore-verses.musicxml", "", 4},
        {"musescore-verses.musicxml", "--verse 2", 4},
        {"musescore-verses.musicxml", "--part Piano", 2, "", "part 2 (P2 \"Piano\"), voice 1 has no lyrics: every note sings \"a\""},
        {"musescore-unfold-ds-coda.musicxml", "", 22}, {"musescore-unfold-ds-coda.musicxml", "--no-unfold", 12},
        {"abc2midi-frere.mid", "", 29},
        {"musescore-lied-de.musicxml", "", 13, "Lyric=ra\n"}, {"musescore-song-en.musicxml", "", 14},
        // The held notes, a tick after the sung ones, continue their vowels.
        {"abc2midi-melisma.mid", "", 7, "Lyric=ki\n\n[ID#1]\nType=Anote\nLength=479\nNote#=62\nDynamics=80\nLyric=i\n"},
        // At 96 beats per minute for four bars, then at 72: a quarter note lasts 640 clocks.
        {"lilypond-phrase.midi", "", 26, "7680=ID#14\n8320=ID#15\n"},
        {"musescore-grace.musicxml", "", 56},
        // An ossia staff above the voice: the voice is sung, and the warning names the
        // ossia; asked for, the ossia sings its three notes without a word.
        {"musescore-ossia.musicxml", "", 15, "(MusicXML, part 2 (P2 \"Voice\"), voice 1)",
         "part 2 (P2 \"Voice\") is sung (15 notes with a lyric); part 1 (P1 \"Voice (ossia)\") (3 notes with a lyric) "
         "also has lyrics: pick with --part 1"},
        {"musescore-ossia.musicxml", "--part 1", 3, "Lyric=ki\n"},
        {"musescore-grace.mid", "", 56, "", "the score has no lyrics: every note sings \"a\""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string out = dir.file("song.txt");
        std::string err;
        EXPECT_EQ(0, run("'" + kFixtures + c.file + "' -o '" + out + "' --voicebank '" + kExampleOto + "' " + c.args, &err))
            << c.file << ": " << err;
        std::istringstream lines(err);
        for (std::string line; std::getline(lines, line);) {
            // Compared at the end of the line, because the command puts its own prefix before the
            // text. A line that is neither this warning nor about a lyric the table lacks fails
            // the case.
            const bool expected = !c.warning.empty() && line.ends_with("warning: " + c.warning);
            EXPECT_TRUE(expected || line.find("not in " + kExampleOto) != std::string::npos) << c.file << ": " << line;
        }
        // The loop above accepts the expected warning but would also pass if it never came, so its
        // presence is checked separately.
        if (!c.warning.empty()) {
            EXPECT_NE(std::string::npos, err.find(c.warning)) << c.file;
        }
        const std::string song = slurp(out);
        size_t count = 0;
        for (size_t p = song.find("Type=Anote"); p != std::string::npos; p = song.find("Type=Anote", p + 1)) ++count;
        EXPECT_EQ(c.notes, count) << c.file << " " << c.args;
        EXPECT_NE(std::string::npos, song.find(c.excerpt)) << c.file << ": " << song;
    }
}

}  // namespace

namespace {

// The second part has notes but no lyrics, so the list shows both kinds of count, and the part
// with lyrics is the one marked as the default.
TEST(ImportCommand, ListPartsAndOptionUsage) {
    TempDir dir;
    const std::string score = dir.file(
        "song.musicxml", musicXml({divisions(1) + note("C4", 1, lyric("a"))},
                                  {"<part id=\"P2\"><measure number=\"1\">" + divisions(1) + note("G4", 1) + note("A4", 1) +
                                   "</measure></part>"}));
    // --list-parts needs no output and writes no song.
    EXPECT_EQ(0, std::system(("cd '" + dir.path() + "' && " + kImporter + " --list-parts song.musicxml >list.txt 2>&1").c_str()));
    // The command's standard error went into the same file, so this equality also shows that
    // listing gives no warnings.
    EXPECT_EQ("part 1 (P1 \"Voice\"): 1 note, 1 with lyrics (default)\npart 2 (P2 \"Part 2\"): 2 notes, 0 with lyrics\n",
              slurp(dir.file("list.txt")));
    // Only the score and list.txt may be there. The command ran inside this directory, so a song
    // written under a relative name would be counted.
    EXPECT_EQ(0, std::system(("test $(ls -A '" + dir.path() + "' | wc -l) -eq 2").c_str()));
    std::string err;
    EXPECT_EQ(0, run("--list-parts '" + kFixtures + "abc2midi-frere.mid'", &err));
    EXPECT_EQ("", err);
    EXPECT_EQ(1, run("--list-parts '" + dir.file("none.mid") + "'", &err));
    // A missing --output is an error of usage, 2, whereas the unreadable file before it is a
    // failed import, 1.
    EXPECT_EQ(2, run("'" + score + "'", &err));
    EXPECT_EQ(0u, err.find("koe-import: --output is required")) << err;
    // Tempi: decimal numbers from 0.001 to 100000 only.
    const std::string out = dir.file("out.txt");
    // Beyond nan, inf and hexadecimal, these are an exponent without digits, text after the
    // number, a leading blank, which C's own parsing would skip, and values at or below zero or
    // just above the upper limit.
    for (const char* bad : {"nan", "NaN", "inf", "0x10", "1e", "0", "-5", "100001", "12abc", " 90"}) {
        EXPECT_EQ(2, run("'" + score + "' -o '" + out + "' --tempo '" + bad + "'", &err)) << bad;
        EXPECT_NE(std::string::npos, err.find("--tempo: must be")) << bad << ": " << err;
    }
    // Has to come before the accepted values, which do write this file.
    EXPECT_FALSE(std::filesystem::exists(out));
    // The two limits themselves are allowed, as are an exponent and a number without a digit
    // before its point.
    for (const char* good : {"90", "97.5", "1e2", ".5", "0.001", "100000"}) {
        EXPECT_EQ(0, run("'" + score + "' -o '" + out + "' --tempo " + good)) << good;
    }
}

// Hostile inputs: refused with one line (exit 1, nothing written) before they take memory
// out of proportion, or read within a limit the song fits in.
TEST(ImportCommand, HostileInputsRefusedOrReadInBoundedMemory) {
    TempDir dir;
    const std::string score = dir.file("song.musicxml", musicXml({divisions(1) + note("C4", 1, lyric("a"))}));
    // A small container holding millions of empty elements beside one note.
    const std::string spam = musicXml({divisions(1) + note("C4", 1) + [] {
        std::string s;
        // 4 << 20 is 4194304 elements, and the score around them adds 13, which makes the 4194317
        // in the expected message. They take 16 MiB as text but, being one repeated pattern,
        // shrink to very little in the zip.
        for (int i = 0; i < (4 << 20); ++i) s += "<a/>";
        return s;
    }()});
    const std::string container =
        "<container><rootfiles><rootfile full-path=\"s.xml\" media-type=\"application/vnd.recordare.musicxml+xml\"/>"
        "</rootfiles></container>";
    const std::string mxl = dir.file("spam.mxl", zipOf({{"META-INF/container.xml", container}, {"s.xml", spam}}));
    // A million notes (8 MB) read in less memory than an address space of 450 MiB.
    Track many;
    // Meta event 5 is a lyric. Without one the import would warn that the score has none, and the
    // row that succeeds demands an empty standard error.
    many.meta(0, 0x05, "la");
    for (int i = 0; i < 1000000; ++i) many.event(0, {0x90, 60 + i % 12, 64}).event(10, {0x80, 60 + i % 12, 0});
    const std::string million = dir.file("million.mid", midiFile(0, 480, {many.end()}));
    // An empty message marks a row that must succeed in silence. It also picks the larger of the
    // two memory limits where `underLimit` is set, so a new limited row that fails always runs
    // with 64 MiB.
    struct Row {
        const char* what;
        std::string args;
        int status;
        std::string message;  // the start of standard error
        bool underLimit = false;  // uses ulimit -v: not with the sanitizers' shadow memory
    };
    const std::string out = dir.path() + "/out.txt";
    // The device would never come to an end if it were read, so it has to be refused by its file
    // type. big.ini does not exist yet at this point; the rows only hold its path.
    const std::vector<Row> rows = {
        {"a device as the table", "'" + score + "' -o '" + out + "' --voicebank /dev/zero", 1,
         "koe-import: " + score + ": the voicebank table /dev/zero is not a regular file\n"},
        {"a table too large", "'" + score + "' -o '" + out + "' --voicebank '" + dir.path() + "/big.ini'", 1,
         "koe-import: " + score + ": the voicebank table " + dir.path() + "/big.ini is 67108865 bytes, too large"},
        {"millions of empty elements", "'" + mxl + "' -o '" + out + "'", 1,
         "koe-import: " + mxl + ": 4194317 XML elements for 1 note and 1 measure: not a score"},
        {"a million notes in 450 MiB", "'" + million + "' -o '" + out + "'", 0, "", true},
        {"a million notes in 64 MiB", "'" + million + "' -o '" + out + "'", 1,
         "koe-import: " + million + ": reading the score would need about 381 MiB, more than the 64 MiB this machine allows\n",
         true},
    };
    // One byte more than the 64 MiB limit, 67108865 in the message. The "x" is needed because
    // file() creates nothing for empty content and resize_file throws if the file is missing.
    std::filesystem::resize_file(dir.file("big.ini", "x"), (64 << 20) + 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer reserves terabytes of address space for its shadow memory, so under
        // such a limit the command could not even start.
        if (row.underLimit) continue;
#endif
        // The row that succeeds leaves a song behind; without this the next row, which must write
        // nothing, would find it and fail.
        std::filesystem::remove(out);
        // ulimit -v counts in KiB: 460800 is 450 MiB and 65536 is 64 MiB.
        const std::string limit = !row.underLimit ? "" : row.message.empty() ? "ulimit -v 460800; " : "ulimit -v 65536; ";
        const std::string errFile = dir.file("stderr");
        // The parentheses start a subshell, so the limit binds only that run, and anything the
        // shell itself reports goes to the same error file.
        const int status = std::system(("(" + limit + kImporter + " " + row.args + ") >/dev/null 2>'" + errFile + "'").c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(row.status, WEXITSTATUS(status));
        const std::string err = slurp(errFile);
        EXPECT_EQ(0u, err.find(row.message)) << err;
        // An empty message is found at position 0 of any text, so the check above proves nothing
        // for such a row and the silence is tested here.
        if (row.message.empty()) {
            EXPECT_EQ("", err);
        }
        // Works both ways: a successful run must have written the song, and a refused one must not
        // have left even a partial file under that name.
        EXPECT_EQ(row.status == 0, std::filesystem::exists(out));
    }
}

}  // namespace
