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

const std::string kImporter = std::string(KOE_BINARY_DIR) + "/tools/import/koe-import";
const std::string kFixtures = std::string(KOE_SOURCE_DIR) + "/tests/import/fixtures/";
const std::string kExampleOto = std::string(KOE_BINARY_DIR) + "/examples/voicebank/oto.ini";

class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/koe-import-test-XXXXXX";
        path_ = mkdtemp(name) ? name : "";
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name, const std::string& content = "") const {
        const std::string p = path_ + "/" + name;
        if (!content.empty()) std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

koe_import::ImportResult importOrFail(const std::string& data, const koe_import::ImportOptions& options = {}) {
    koe_import::ImportResult result;
    std::string error;
    EXPECT_TRUE(koe_import::importScore(data, "score.musicxml", options, &result, &error)) << error;
    return result;
}

TEST(Timeline, EveryPositionWithinHalfAClockOfItsRealTime) {
    // 100 beats per minute, from quarter 3 on 73, from quarter 7 on 181.5.
    const std::vector<koe_import::TempoChange> tempi = {{0, 100}, {3, 73}, {7, 181.5}};
    const koe_import::Timeline t(tempi, std::nullopt);
    EXPECT_EQ("100", t.tempoText());
    for (double q : {0.0, 1.0 / 3, 2.9, 3.0, 3.5, 5.0 + 1.0 / 7, 7.0, 11.25, 400.0}) {
        double real = q <= 3 ? q * 0.6 : q <= 7 ? 1.8 + (q - 3) * 60 / 73 : 1.8 + 4 * 60.0 / 73 + (q - 7) * 60 / 181.5;
        EXPECT_NEAR(real, t.clock(q) * 60.0 / (480 * t.tempo()), 0.5 * 60.0 / (480 * t.tempo())) << q;
    }
    // Another sequence tempo scales the song: the clocks stay, the tempo changes.
    const koe_import::Timeline faster(tempi, 150.0);
    EXPECT_EQ("150", faster.tempoText());
    EXPECT_EQ(t.clock(11.25), faster.clock(11.25));
    // Written to three decimals; a score without tempo runs at 120.
    EXPECT_EQ("126", koe_import::formatTempo(60.0e6 / 476190));
    EXPECT_EQ("97.5", koe_import::formatTempo(97.5));
    EXPECT_EQ("120", koe_import::Timeline({}, std::nullopt).tempoText());
    EXPECT_EQ(960, koe_import::Timeline({}, std::nullopt).clock(2.0));
}

TEST(Importer, WritesTheSequenceLayoutDeterministically) {
    TempDir dir;
    const std::string oto = dir.file("oto.ini", "ka.wav=,1\nあ.wav=,1\n");  // UTF-8 names
    const std::string xml = musicXml({divisions(2) + tempo(90) +
                                      note("C4", 2, lyric("か")) + note("D4", 3, lyric("ka")) + rest(1) +
                                      "<direction><direction-type><dynamics><ff/></dynamics></direction-type></direction>" +
                                      note("G4", 2)});
    koe_import::ImportOptions options;
    options.voicebankPath = oto;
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
    EXPECT_EQ(r.sequence, importOrFail(xml, options).sequence);

    // Without a voicebank: lyrics as written, in code page 932, no [oto.ini].
    koe_import::ImportOptions plain;
    plain.transpose = -12;
    const std::string s = importOrFail(xml, plain).sequence;
    EXPECT_EQ(std::string::npos, s.find("[oto.ini]"));
    EXPECT_NE(std::string::npos, s.find("Note#=48\nDynamics=64\nLyric=\x82\xa9\n"));
    EXPECT_NE(std::string::npos, s.find("Note#=55\nDynamics=112\nLyric=a\n"));  // the default after a rest
}

// The score's bars are recorded at their clocks, whatever the meter and the tempo: a bar
// of 3/4, one of 2/4 at half the tempo (twice the clocks), and a pickup numbered 0.
TEST(Importer, RecordsTheBarsAtTheirClocks) {
    const std::string xml = "<?xml version=\"1.0\"?>\n<score-partwise version=\"4.0\"><part-list><score-part "
                            "id=\"P1\"><part-name>V</part-name></score-part></part-list><part id=\"P1\">"
                            "<measure number=\"0\" implicit=\"yes\">" + divisions(1) + tempo(120) +
                            note("C4", 1, lyric("a")) + "</measure><measure number=\"1\">" + note("D4", 3) +
                            "</measure><measure number=\"2\">" + tempo(60) + note("E4", 2) +
                            "</measure><measure number=\"3\">" + note("F4", 1) + "</measure></part></score-partwise>\n";
    const std::string s = importOrFail(xml, {}).sequence;
    EXPECT_NE(std::string::npos, s.find("//@bar 0 0\n//@bar 480 1\n//@bar 1920 2\n//@bar 3840 3\n\n[Tempo]\n120\n")) << s;
}

TEST(Importer, SplitNotesAreWrittenAsConsecutiveNotes) {
    // おっ: お and a closing rest; おん: お then ん; a closure at the end keeps the song's end.
    TempDir dir;
    const std::string oto = dir.file("oto.ini", "お.wav=,1\nん.wav=,1\nか.wav=,1\n");
    const std::string xml = musicXml({divisions(1) + tempo(120) + note("C4", 1, lyric("おっ")) + note("D4", 1, lyric("おん")) +
                                      note("E4", 1, lyric("「か」")) + note("F4", 1, lyric("かっ"))});
    koe_import::ImportOptions options;
    options.voicebankPath = oto;
    const koe_import::ImportResult r = importOrFail(xml, options);
    EXPECT_TRUE(r.warnings.empty());
    const std::string events = r.sequence.substr(r.sequence.find("[EventList]"));
    EXPECT_EQ("[EventList]\n0=ID#0\n480=ID#1\n840=ID#2\n960=ID#3\n1440=ID#4\n1920=EOS\n"
              "\n[ID#0]\nType=Anote\nLength=384\nNote#=60\nDynamics=64\nLyric=お\n"
              "\n[ID#1]\nType=Anote\nLength=360\nNote#=62\nDynamics=64\nLyric=お\n"
              "\n[ID#2]\nType=Anote\nLength=120\nNote#=62\nDynamics=64\nLyric=ん\n"
              "\n[ID#3]\nType=Anote\nLength=480\nNote#=64\nDynamics=64\nLyric=か\n"
              "\n[ID#4]\nType=Anote\nLength=384\nNote#=65\nDynamics=64\nLyric=か\n",
              events);
}

TEST(Importer, WarnsOnceForEachLyricTheVoicebankLacksOrTheSequenceCannotHold) {
    TempDir dir;
    const std::string oto = dir.file("oto.ini", "a.wav=,1\nka.wav=,1\n\x82\xa0.wav=,1\n");  // code page 932
    const std::string xml =
        musicXml({divisions(1) + note("C4", 1, lyric("zu")) + note("D4", 1, lyric("EOS")) + note("E4", 1, lyric("zu")) +
                      note("F4", 1, lyric("\xf0\x9f\x8e\xb5")),  // a character code page 932 lacks
                  divisions(1) + note("G4", 1, lyric("zu"))});
    koe_import::ImportOptions options;
    options.voicebankPath = oto;
    options.defaultLyric = "ka";
    const koe_import::ImportResult r = importOrFail(xml, options);
    ASSERT_EQ(3u, r.warnings.size());
    EXPECT_EQ("lyric \"EOS\" cannot be written in code page 932 or would break the sequence; sung as \"ka\": "
              "ID#1 (measure 1)", r.warnings[0]);
    EXPECT_NE(std::string::npos, r.warnings[1].find("sung as \"ka\": ID#3 (measure 1)"));
    EXPECT_EQ("lyric \"zu\" is not in " + oto + ": ID#0 (measure 1), ID#2 (measure 1), ID#4 (measure 2)", r.warnings[2]);
    EXPECT_EQ(std::string::npos, r.sequence.find("EOS\n[")) << "EOS only ends the event list";
}

std::string zipOf(const std::vector<std::pair<std::string, std::string>>& files) {
    TempDir dir;
    const std::string path = dir.file("score.mxl");
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const auto& [name, content] : files) {
        zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
        zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
    }
    zip_close(z);
    return slurp(path);
}

TEST(Importer, CompressedMusicXml) {
    const std::string xml = musicXml({divisions(1) + note("A4", 1, lyric("a"))});
    const std::string container =
        "<?xml version=\"1.0\"?><container><rootfiles>"
        "<rootfile full-path=\"cover.png\" media-type=\"image/png\"/>"
        "<rootfile full-path=\"score/song.xml\" media-type=\"application/vnd.recordare.musicxml+xml\"/>"
        "</rootfiles></container>";
    const std::string good = zipOf({{"mimetype", "application/vnd.recordare.musicxml"},
                                    {"META-INF/container.xml", container},
                                    {"score/song.xml", xml}});
    EXPECT_NE(std::string::npos, importOrFail(good).sequence.find("Note#=69"));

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

int run(const std::string& args, std::string* err = nullptr) {
    TempDir dir;
    const std::string errFile = dir.file("stderr");
    const int status = std::system((kImporter + " " + args + " >/dev/null 2>'" + errFile + "' </dev/null").c_str());
    if (err) *err = slurp(errFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ImportCommand, ExitStatusesAndAtomicOutput) {
    TempDir dir;
    const std::string score = dir.file("song.musicxml", musicXml({divisions(1) + note("C4", 1, lyric("a"))}));
    const std::string broken = dir.file("broken.musicxml", "<score-partwise><part>");
    const std::string out = dir.file("song.txt");
    std::string err;
    EXPECT_EQ(0, run("--help"));
    EXPECT_EQ(0, run("--version"));
    EXPECT_EQ(2, run("", &err));
    EXPECT_EQ(0u, err.rfind("koe-import: ", 0)) << err;
    EXPECT_NE(std::string::npos, err.find("\nRun 'koe-import --help' for usage.")) << err;
    EXPECT_EQ(2, run("'" + score + "' -o '" + out + "' --midi-encoding ebcdic"));
    EXPECT_EQ(2, run("'" + score + "' -o '" + out + "' --verse 0"));
    EXPECT_EQ(2, run("'" + score + "' -o '" + out + "' --default-lyric ''"));
    for (const char* breath : {"nan", "inf", "0x1", "-0.1", "11", "1.2.3"}) {
        EXPECT_EQ(2, run("'" + score + "' -o '" + out + "' --breath " + breath)) << breath;
    }
    EXPECT_EQ(0, run("'" + score + "' -o '" + out + "' --breath 0.1"));

    EXPECT_EQ(0, run("'" + score + "' -o '" + out + "'"));
    const std::string first = slurp(out);
    EXPECT_NE(std::string::npos, first.find("Lyric=a\n"));
    // A failed import leaves the earlier file as it was and no temporary beside it.
    EXPECT_EQ(1, run("'" + broken + "' -o '" + out + "'", &err));
    EXPECT_EQ("koe-import: " + broken + ": line 1: Start-end tags mismatch\n", err);
    EXPECT_EQ(first, slurp(out));
    EXPECT_EQ(1, run("'" + dir.file("missing.mid") + "' -o '" + dir.file("x.txt") + "'", &err));
    EXPECT_EQ("koe-import: cannot read " + dir.file("missing.mid") + ": No such file or directory\n", err);
    EXPECT_EQ(1, run("'" + dir.path() + "' -o '" + dir.file("x.txt") + "'", &err));
    EXPECT_EQ("koe-import: cannot read " + dir.path() + ": Is a directory\n", err);
    EXPECT_EQ(1, run("'" + score + "' -o '" + dir.path() + "/no/such/dir/x.txt'", &err));
    EXPECT_NE(std::string::npos, err.find("cannot write")) << err;
    EXPECT_EQ(1, run("'" + score + "' -o '" + dir.file("y.txt") + "' --voicebank '" + dir.file("none.ini") + "'"));
    int entries = 0;
    for (const char* f : {"song.musicxml", "broken.musicxml", "song.txt", "stderr"}) entries += access(dir.file(f).c_str(), F_OK) == 0;
    EXPECT_EQ(3, entries);  // no x.txt, y.txt or temporaries (stderr lives in run's own directory)
    EXPECT_EQ(0, std::system(("test $(ls -A '" + dir.path() + "' | wc -l) -eq 3").c_str()));
}

// Files exported by notation and sequencing programs (tests/import/fixtures/README.md
// names the programs): they import with the example voicebank, without warnings, except
// for lyrics the voicebank lacks.
TEST(ImportCommand, FilesExportedByOtherPrograms) {
    struct Case {
        std::string file, args;
        size_t notes;
        std::string excerpt = "";  // a piece of the song that must appear
    };
    const std::vector<Case> cases = {
        {"musescore-twinkle.musicxml", "", 46}, {"musescore-twinkle.mxl", "", 46},
        {"musescore-twinkle.mid", "", 46},      {"musescore-verses.musicxml", "", 4},
        {"musescore-verses.musicxml", "--verse 2", 4}, {"musescore-verses.musicxml", "--part Piano", 2},
        {"abc2midi-frere.mid", "", 29},
        // At 96 beats per minute for four bars, then at 72: a quarter note lasts 640 clocks.
        {"lilypond-phrase.midi", "", 26, "7680=ID#14\n8320=ID#15\n"},
        {"musescore-grace.musicxml", "", 56}, {"musescore-grace.mid", "", 56},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string out = dir.file("song.txt");
        std::string err;
        EXPECT_EQ(0, run("'" + kFixtures + c.file + "' -o '" + out + "' --voicebank '" + kExampleOto + "' " + c.args, &err))
            << c.file << ": " << err;
        std::istringstream lines(err);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_NE(std::string::npos, line.find("is not in")) << c.file << ": " << line;
        }
        const std::string song = slurp(out);
        size_t count = 0;
        for (size_t p = song.find("Type=Anote"); p != std::string::npos; p = song.find("Type=Anote", p + 1)) ++count;
        EXPECT_EQ(c.notes, count) << c.file << " " << c.args;
        EXPECT_NE(std::string::npos, song.find(c.excerpt)) << c.file << ": " << song;
    }
}

}  // namespace
