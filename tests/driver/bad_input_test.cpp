// koe on bad input, one row per case: the program is run in a fresh directory holding the
// row's files, and the row states the exact console output, the exit status and what must
// be at the output path afterwards. No row may leave anything else behind (a temporary
// file of the writer, say).
#include <gtest/gtest.h>
#include <sndfile.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "koe_version.h"
#include "sequence/messages.h"
#include "stf/stf_writer.h"
#include "tests/sequence/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kKoe = std::string(KOE_BINARY_DIR) + "/koe";

// What the output path holds after the run.
enum class Output {
    Absent,     // nothing there
    Unchanged,  // the file the row put there, byte for byte (or the directory, still empty)
    Written,    // a mono 16-bit WAVE file with samples
};

constexpr int kWritten = 0, kFailed = 1, kBadArguments = 2;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string bytesOf(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

bool isMonoWave(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return false;
    sf_close(f);
    return info.channels == 1 && info.format == (SF_FORMAT_WAV | SF_FORMAT_PCM_16) && info.frames > 0;
}

// ---- fixtures ----------------------------------------------------------------------------

constexpr const char kTable[] = "a.wav=a,0,20,10,30,10\n";
constexpr int kAnalysisFrames = 160;
constexpr int kBins = 33;

// A short steady vowel: F0 150 Hz, half-periodic aperiodicity, a falling spectrum.
stf::File analysis() {
    std::vector<double> f0(kAnalysisFrames, 150.0);
    std::vector<std::vector<double>> ap(kAnalysisFrames, std::vector<double>(kBins, -20.0));
    std::vector<std::vector<double>> spectrum(kAnalysisFrames, std::vector<double>(kBins));
    for (auto& row : spectrum)
        for (int k = 0; k < kBins; ++k) row[k] = 0.02 / (1.0 + k);
    stf::File f;
    stf::Chunk text;
    text.isText = true;
    text.text = {"CHKL", "bad input fixture"};
    f.chunks.push_back(text);
    f.chunks.push_back(stf::f0Chunk(f0));
    f.chunks.push_back(stf::dataChunk("AP  ", ap));
    f.chunks.push_back(stf::dataChunk(stf::kSpectrogramId, spectrum));
    return f;
}

// The analysis with one chunk's raw 30-byte data header (and `payload` bytes after it)
// put in place of the spectrogram.
std::string analysisWithSpectrogramHeader(double shiftMs, int32_t frames, int16_t bits, int32_t dataSize,
                                   size_t payload, int32_t chunkSize = -1) {
    stf::File f = analysis();
    stf::Chunk raw;
    raw.isRaw = true;
    raw.rawId = stf::kSpectrogramId;
    std::vector<uint8_t> h(30 + payload, 0);
    std::memcpy(&h[0], &shiftMs, 8);
    std::memcpy(&h[8], &frames, 4);
    const int32_t fftl = 1024;
    std::memcpy(&h[12], &fftl, 4);
    std::memcpy(&h[16], &bits, 2);
    const double weight = 1.0;
    std::memcpy(&h[18], &weight, 8);
    std::memcpy(&h[26], &dataSize, 4);
    raw.rawBytes = h;
    raw.rawSize = chunkSize >= 0 ? chunkSize : static_cast<int32_t>(h.size());
    f.chunks.back() = raw;
    return bytesOf(stf::encode(f));
}

std::string analysisBytes() { return bytesOf(stf::encode(analysis())); }

std::string analysisAtRate(int32_t samplingFrequency) {
    stf::File f = analysis();
    f.samplingFrequency = samplingFrequency;
    return bytesOf(stf::encode(f));
}

// The chunk boundaries of the analysis file: the end of the file header and the start of
// every chunk's size field, payload and end.
std::vector<size_t> chunkBoundaries() {
    const std::vector<uint8_t> b = stf::encode(analysis());
    std::vector<size_t> cuts = {0, 4, 6, 18};
    size_t at = 18;
    while (at + 8 <= b.size()) {
        int32_t size;
        std::memcpy(&size, &b[at + 4], 4);
        cuts.push_back(at + 4);   // inside the header: identifier only
        cuts.push_back(at + 8);   // header, no payload
        cuts.push_back(at + 8 + size / 2);  // half the payload
        at += 8 + static_cast<size_t>(size);
        cuts.push_back(at);
    }
    return cuts;
}

// A song of one 100 ms note of the lyric `lyric` (the table's "a" unless told otherwise),
// with the note block's extra lines and the tempo given.
std::string song(const std::string& noteLines = "", const std::string& clock = "0",
                 const std::string& tempo = "120", const std::string& lyric = "a") {
    return "[Tempo]\n" + tempo + "\n[oto.ini]\nvb/oto.ini\n[EventList]\n" + clock +
           "=ID#0\n200=EOS\n[ID#0]\nType=Anote\nLength=96\nNote#=60\nLyric=" + lyric + "\n" +
           noteLines;
}

// The files of a row, written into its directory before the run.
struct Files {
    std::string seq = song();             // song.txt; empty string: no file
    std::string table = kTable;           // vb/oto.ini
    std::string stf = analysisBytes();    // vb/a.stf; empty string: no file
    bool writeSeq = true, writeTable = true, writeStf = true;
    std::function<void(const ScratchDir&)> extra;  // anything else
};

struct Row {
    std::string name;
    Files files;
    std::vector<std::string> args;  // koe's arguments; "" is an empty argument
    std::string console;            // standard input
    std::string expectedStdout;
    int status;
    std::string outputPath;         // relative to the row's directory
    Output output;
    // Permission bits do not stop the superuser: run as an ordinary user (nobody) then.
    bool needsUnprivileged = false;
    // When set, koe's English lines on standard error ("koe: ..."), in order; a line ending
    // in "..." matches any line that starts with the text before it.
    std::vector<std::string> english = {};
    bool checkEnglish = false;
    std::vector<std::string> alsoWritten = {};          // files the run may add besides the output
    std::function<void(const ScratchDir&)> check = {};  // further checks after the run
    // Shell limits for the run, such as "ulimit -v 131072" (the sanitizers' shadow memory
    // does not fit in an address-space limit: such rows run in the release build only).
    std::string limits = {};
    // Environment settings for koe alone, such as "KOE_NO_PROMPT=1".
    std::string env = {};
    // Standard error must be empty (nothing but what the row's English lines allow).
    bool stderrEmpty = false;
};

// The row, run with `env` in koe's environment.
Row within(Row row, std::string env) {
    row.env = std::move(env);
    return row;
}

// The row, with its English lines on standard error.
Row saying(Row row, std::vector<std::string> english) {
    row.english = std::move(english);
    row.checkEnglish = true;
    return row;
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::string unexpectedLine(const std::string& path) {
    return std::string(msg::kUnexpectedLineHead) + path + msg::kUnexpectedLineTail + "\n";
}
const std::string kQuestionsThenNoNotes =
    std::string(msg::kAskTable) + msg::kAskTempo + msg::kNoNotes + "\n";
const std::string kTableAnswers = "vb/oto.ini\n120\n";

std::string line(const char* message) { return std::string(message) + "\n"; }

Files withSong(std::string seq) {
    Files f;
    f.seq = std::move(seq);
    return f;
}
Files withStf(std::string bytes) {
    Files f;
    f.stf = std::move(bytes);
    return f;
}
Files withTable(std::string table) {
    Files f;
    f.table = std::move(table);
    return f;
}
Files withExtra(Files f, std::function<void(const ScratchDir&)> extra) {
    f.extra = std::move(extra);
    return f;
}

const std::string kPrevious = "an earlier render, kept when a new one fails\n";
void previousOutput(const ScratchDir& d) { d.write("out.wav", kPrevious); }

std::vector<Row> rows() {
    const std::vector<std::string> run = {"song.txt", "out.wav"};
    std::vector<Row> r;

    // Arguments: nothing is read or written.
    r.push_back({"NoArguments", {}, {}, "", "", kBadArguments, "out.wav", Output::Absent});
    r.push_back({"HelpAsOnlyArgument", {}, {"--help"}, "", "usage: koe SEQUENCE.txt OUTPUT.wav\n...", kWritten,
                 "out.wav", Output::Absent});
    r.push_back({"VersionAsOnlyArgument", {}, {"--version"}, "", "koe " KOE_VERSION "\n", kWritten, "out.wav",
                 Output::Absent});
    r.push_back({"OneArgument", {}, {"song.txt"}, "", "", kBadArguments, "out.wav", Output::Absent});
    r.push_back({"ThreeArguments", {}, {"song.txt", "out.wav", "x"}, "", "", kBadArguments, "out.wav",
                 Output::Absent});
    r.push_back({"EmptySequencePath", {}, {"", "out.wav"}, "", "", kBadArguments, "out.wav", Output::Absent});
    r.push_back({"EmptyOutputPath", {}, {"song.txt", ""}, "", "", kBadArguments, "out.wav", Output::Absent});

    // The sequence path.
    r.push_back(saying({"MissingSequenceFile", {}, {"missing.txt", "out.wav"}, "",
                        "missing.txt" + line(msg::kSequenceOpenFailed), kFailed, "out.wav", Output::Absent},
                       {"koe: cannot read missing.txt: No such file or directory"}));
    r.push_back(saying({"SequencePathIsADirectory",
                        withExtra({}, [](const ScratchDir& d) { fs::create_directory(d.path("adir")); }),
                        {"adir", "out.wav"}, "", "adir" + line(msg::kSequenceOpenFailed), kFailed, "out.wav",
                        Output::Absent},
                       {"koe: cannot read adir: Is a directory"}));
    r.push_back(saying({"EmptySequenceFile", withSong(""), run, kTableAnswers, kQuestionsThenNoNotes, kFailed,
                        "out.wav", Output::Absent},
                       {"koe: no voicebank table in song.txt or defaultSetting.ini; type its path",
                        "koe: read the voicebank table \"vb/oto.ini\" from standard input, which is not a terminal (--no-prompt makes this an error)",
                        "koe: no tempo in song.txt or defaultSetting.ini; type it",
                        "koe: read the tempo \"120\" from standard input, which is not a terminal (--no-prompt makes this an error)",
                        "koe: song.txt has no notes; nothing to render"}));
    // Three lines outside any section, then the questions; no notes.
    r.push_back({"BinarySequenceFile", withSong(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)), run,
                 kTableAnswers,
                 unexpectedLine("song.txt") + unexpectedLine("song.txt") + unexpectedLine("song.txt") +
                     kQuestionsThenNoNotes,
                 kFailed, "out.wav", Output::Absent});
    r.push_back({"SequenceFileWithoutTableOrTempoAndNoAnswers",
                 withSong("[EventList]\n0=ID#0\n[ID#0]\nLyric=a\n"), run, "",
                 std::string(msg::kAskTable) + line(msg::kTableLoadFailed), kFailed, "out.wav",
                 Output::Absent});
    r.push_back({"TempoAnswerNotANumber", withSong("[oto.ini]\nvb/oto.ini\n[EventList]\n0=ID#0\n"), run,
                 "fast\n", std::string(msg::kAskTempo) + line(msg::kBadInput), kFailed, "out.wav",
                 Output::Absent});

    // The voicebank table.
    {
        Files f = withSong(song());
        f.writeTable = false;
        r.push_back(saying({"MissingTable", f, run, "",
                            std::string(msg::kTableLoadFailedWithPath) + "vb/oto.ini\n" + msg::kAskTable +
                                line(msg::kTableLoadFailed),
                            kFailed, "out.wav", Output::Absent},
                           {"koe: cannot read the voicebank table vb/oto.ini: No such file or directory",
                            "koe: no voicebank table in song.txt or defaultSetting.ini; type its path",
                            "koe: no voicebank table given on standard input"}));
        Files dir = withExtra(f, [](const ScratchDir& d) { fs::create_directories(d.path("vb/oto.ini")); });
        r.push_back(saying({"TableIsADirectory", dir, run, "vb\n",
                            std::string(msg::kTableLoadFailedWithPath) + "vb/oto.ini\n" + msg::kAskTable +
                                line(msg::kTableLoadFailed),
                            kFailed, "out.wav", Output::Absent},
                           {"koe: cannot read the voicebank table vb/oto.ini: Is a directory",
                            "koe: no voicebank table in song.txt or defaultSetting.ini; type its path",
                            "koe: read the voicebank table \"vb\" from standard input, which is not a terminal (--no-prompt makes this an error)",
                            "koe: cannot read the voicebank table vb: Is a directory"}));
        Files unreadable = withExtra({}, [](const ScratchDir& d) { chmod(d.path("vb/oto.ini").c_str(), 0); });
        Row row{"UnreadableTable", unreadable, run, "",
                std::string(msg::kTableLoadFailedWithPath) + "vb/oto.ini\n" + msg::kAskTable +
                    line(msg::kTableLoadFailed),
                kFailed, "out.wav", Output::Absent};
        row.needsUnprivileged = true;
        r.push_back(row);
    }
    // A table of odd lines still loads; the lyric it lacks sings nothing, the file is written.
    r.push_back(saying({"LyricNotInTable", withSong(song("", "0", "120", "zz")), run, "",
                        std::string(msg::kLyricNotInTable) + "zz\n", kWritten, "out.wav", Output::Written},
                       {"koe: lyric \"zz\" is not in vb/oto.ini; its notes are silent",
                        "koe: Cannot open file: vb/zz.stf",
                        "koe: cannot read the analysis vb/zz.stf for lyric \"zz\": No such file or directory; "
                        "its notes are silent",
                        "koe: wrote out.wav (0:01, 1 note; 1 silent: lyric \"zz\" not in vb/oto.ini; the output is silent)"}));
    // あ in UTF-8 against a table whose names are code page 932: the hint comes once.
    {
        Files f = withSong(song("", "0", "120", "\xe3\x81\x82") +
                           "[EventList]\n480=ID#1\n[ID#1]\nLength=96\nLyric=\xe3\x81\x82\n");
        f.table = std::string(kTable) + "\x82\xa0.wav=\x82\xa0,0,20,10,30,10\n";
        r.push_back(saying({"Utf8LyricAgainstCodePage932Table", f, run, "",
                            std::string(msg::kLyricNotInTable) + "\xe3\x81\x82\n" + msg::kLyricNotInTable +
                                "\xe3\x81\x82\n",
                            kWritten, "out.wav", Output::Written},
                           {"koe: lyric \"\xe3\x81\x82\" is not in vb/oto.ini; its notes are silent",
                            "koe: song.txt is UTF-8 but vb/oto.ini is code page 932; convert the song: "
                            "iconv -f UTF-8 -t CP932 song.txt > song.cp932.txt",
                            "koe: lyric \"\xe3\x81\x82\" is not in vb/oto.ini; its notes are silent",
                            "koe: Cannot open file: vb/\xe3\x81\x82.stf",
                            "koe: cannot read the analysis vb/\xe3\x81\x82.stf for lyric \"\xe3\x81\x82\": No such "
                            "file or directory; its notes are silent",
                            "koe: Cannot open file: vb/\xe3\x81\x82.stf",
                            "koe: wrote out.wav (0:01, 2 notes; 2 silent: lyric \"\xe3\x81\x82\" not in vb/oto.ini; the output is silent)"}));
        // The other way round: a code-page-932 lyric against a table written in UTF-8.
        Files back = withSong(song("", "0", "120", "\x82\xa0"));
        back.table = std::string(kTable) + "\xe3\x81\x82.wav=\xe3\x81\x82,0,20,10,30,10\n";
        r.push_back(saying({"CodePage932LyricAgainstUtf8Table", back, run, "",
                            std::string(msg::kLyricNotInTable) + "\x82\xa0\n", kWritten, "out.wav",
                            Output::Written},
                           {"koe: lyric \"\x82\xa0\" is not in vb/oto.ini; its notes are silent",
                            "koe: song.txt is code page 932 but vb/oto.ini is UTF-8; convert the song: "
                            "iconv -f CP932 -t UTF-8 song.txt > song.utf8.txt",
                            "koe: Cannot open file: vb/\x82\xa0.stf",
                            "koe: cannot read the analysis vb/\x82\xa0.stf for lyric \"\x82\xa0\": No such "
                            "file or directory; its notes are silent",
                            "koe: wrote out.wav (0:01, 1 note; 1 silent: lyric \"\x82\xa0\" not in vb/oto.ini; the output is silent)"}));
    }
    r.push_back({"TableOfOddLines", withTable("\n\xff\xfe,,,\n.a.wav\n,,,,,,,,\na\n" + std::string(kTable)),
                 run, "", "", kWritten, "out.wav", Output::Written});

    // Analysis files: whatever cannot be read is silence; the song is still written.
    {
        Files f;
        f.writeStf = false;
        r.push_back(saying({"MissingAnalysis", f, run, "", "", kWritten, "out.wav", Output::Written},
                           {"koe: Cannot open file: vb/a.stf",
                            "koe: cannot read the analysis vb/a.stf for lyric \"a\": No such file or directory; "
                            "its notes are silent",
                            "koe: wrote out.wav (0:01, 1 note; 1 silent: lyric \"a\": vb/a.stf unreadable; the output is silent)"}));
        // Two notes of the lyric a second apart: the analysis is tried for each, the
        // warning comes once.
        Files twice = withSong(song() + "[EventList]\n1920=ID#1\n[ID#1]\nLength=96\nLyric=a\n");
        twice.writeStf = false;
        r.push_back(saying({"MissingAnalysisOfTwoNotes", twice, run, "", "", kWritten, "out.wav", Output::Written},
                           {"koe: Cannot open file: vb/a.stf",
                            "koe: cannot read the analysis vb/a.stf for lyric \"a\": No such file or directory; "
                            "its notes are silent",
                            "koe: Cannot open file: vb/a.stf",
                            "koe: wrote out.wav (0:03, 2 notes; 2 silent: lyric \"a\": vb/a.stf unreadable; the output is silent)"}));
        r.push_back(saying({"AnalysisWithoutSpectrogram", withStf(analysisBytes().substr(0, chunkBoundaries().end()[-5])),
                            run, "", "", kWritten, "out.wav", Output::Written},
                           {"koe: cannot read the analysis vb/a.stf for lyric \"a\": not an analysis file with a "
                            "spectrogram; its notes are silent",
                            "koe: wrote out.wav (0:01, 1 note; 1 silent: lyric \"a\": vb/a.stf unreadable; the output is silent)"}));
    }
    for (size_t cut : chunkBoundaries()) {
        r.push_back({"AnalysisCutAt" + std::to_string(cut), withStf(analysisBytes().substr(0, cut)), run, "",
                     "", kWritten, "out.wav", Output::Written});
    }
    r.push_back({"AnalysisChunkSizeShorterThanItsData",
                 withStf(analysisWithSpectrogramHeader(1.0, 160, 64, 160 * 33 * 8, 160 * 33 * 8, 30)), run, "", "",
                 kWritten, "out.wav", Output::Written});
    {
        stf::File f = analysis();
        stf::Chunk raw;
        raw.isRaw = true;
        raw.rawId = stf::kSpectrogramId;
        raw.rawSize = -8;
        f.chunks.back() = raw;
        r.push_back({"AnalysisSizeBelowZero", withStf(bytesOf(stf::encode(f))), run, "", "", kWritten,
                     "out.wav", Output::Written});
    }
    const int32_t kMax = std::numeric_limits<int32_t>::max();
    r.push_back({"AnalysisAbsurdFrameCount", withStf(analysisWithSpectrogramHeader(1.0, kMax, 64, 33 * 8, 33 * 8)),
                 run, "", "", kWritten, "out.wav", Output::Written});
    r.push_back({"AnalysisNegativeFrameCount", withStf(analysisWithSpectrogramHeader(1.0, -160, 64, 33 * 8, 33 * 8)),
                 run, "", "", kWritten, "out.wav", Output::Written});
    r.push_back({"AnalysisDataSizeFarBeyondTheFile",
                 withStf(analysisWithSpectrogramHeader(1.0, 1, 64, kMax - 7, 64)), run, "", "", kWritten, "out.wav",
                 Output::Written});
    r.push_back({"AnalysisNegativeDataSize", withStf(analysisWithSpectrogramHeader(1.0, 160, 64, -5280, 64)), run,
                 "", "", kWritten, "out.wav", Output::Written});
    r.push_back({"AnalysisUnreadableSampleBits", withStf(analysisWithSpectrogramHeader(1.0, 160, 8, 160 * 33, 160 * 33)),
                 run, "", "", kWritten, "out.wav", Output::Written});
    // The spectrogram's frame shift sets the synthesis's: 1000 s frames would need
    // terabytes, refused before anything is allocated.
    {
        stf::File f = analysis();
        f.chunks.back().data.shiftMs = 1.0e6;
        r.push_back({"AnalysisFrameShiftOf1000Seconds", withStf(bytesOf(stf::encode(f))), run, "",
                     line(msg::kSongTooLong), kFailed, "out.wav", Output::Absent});
        f.chunks.back().data.shiftMs = std::nan("");
        r.push_back({"AnalysisFrameShiftNotANumber", withStf(bytesOf(stf::encode(f))), run, "", "", kFailed,
                     "out.wav", Output::Absent});
    }
    r.push_back({"AnalysisSamplingFrequencyZero", withStf(analysisAtRate(0)), run, "", "", kFailed, "out.wav",
                 Output::Absent});
    r.push_back({"AnalysisSamplingFrequencyNegative", withStf(analysisAtRate(-44100)), run, "", "", kFailed,
                 "out.wav", Output::Absent});

    // Clocks, lengths and tempi near the ends of their ranges.
    r.push_back(saying({"ClockAtInt32Max", withSong(song("", "2147483647")), run, "", line(msg::kSongTooLong),
                        kFailed, "out.wav", Output::Absent},
                       {"koe: the song is too long to render: 2147484147 frames, more than 2147483647"}));
    r.push_back({"ClockAtInt32Min", withSong(song("", "-2147483648")), run, "", line(msg::kNothingToRender),
                 kFailed, "out.wav", Output::Absent});
    r.push_back({"ClockBeyondInt32", withSong(song("", "99999999999999999999")), run, "",
                 line(msg::kSongTooLong), kFailed, "out.wav", Output::Absent});
    r.push_back({"LengthAtInt32Max", withSong(song("Length=2147483647\n")), run, "", line(msg::kSongTooLong),
                 kFailed, "out.wav", Output::Absent});
    // A billion frames fit the frame index but not memory.
    r.push_back(saying({"LengthOfABillionFrames", withSong(song("Length=960000000\n")), run, "",
                        line(msg::kSongTooLong), kFailed, "out.wav", Output::Absent},
                       {"koe: the song is too long to render: it needs about ..."}));
    r.push_back(saying({"NegativeLength", withSong(song("Length=-2147483648\n")), run, "",
                        line(msg::kNothingToRender), kFailed, "out.wav", Output::Absent},
                       {"koe: the song ends before it starts; no frames to render"}));
    // The note would start after it ends: it sounds nowhere, and the song is silence.
    r.push_back({"PreUtteranceAtInt32Min", withSong(song("PreUtterance=-2147483648\n")), run, "", "", kWritten,
                 "out.wav", Output::Written});
    r.push_back(saying({"NegativeTempo", withSong(song("", "0", "-120")), run, "", line(msg::kBadTempo), kFailed,
                        "out.wav", Output::Absent},
                       {"koe: the tempo -120 is not a positive number; nothing rendered"}));
    r.push_back({"TinyTempo", withSong(song("", "0", "1e-300")), run, "", line(msg::kSongTooLong), kFailed,
                 "out.wav", Output::Absent});
    r.push_back({"HugeTempo", withSong(song("", "0", "1e300")), run, "", "", kWritten, "out.wav",
                 Output::Written});

    // The output path.
    r.push_back({"OutputInMissingDirectory", {}, {"song.txt", "nodir/out.wav"}, "", "", kFailed,
                 "nodir/out.wav", Output::Absent});
    r.push_back({"OutputIsADirectory",
                 withExtra({}, [](const ScratchDir& d) { fs::create_directory(d.path("outdir")); }),
                 {"song.txt", "outdir"}, "", "", kFailed, "outdir", Output::Unchanged});
    {
        Row ro{"OutputInReadOnlyDirectory", withExtra({}, [](const ScratchDir& d) {
                   fs::create_directory(d.path("ro"));
                   chmod(d.path("ro").c_str(), 0555);
               }),
               {"song.txt", "ro/out.wav"}, "", "", kFailed, "ro/out.wav", Output::Absent};
        ro.needsUnprivileged = true;
        r.push_back(ro);
        Row kept{"ExistingOutputInReadOnlyDirectory", withExtra({}, [](const ScratchDir& d) {
                     fs::create_directory(d.path("ro"));
                     d.write("ro/out.wav", kPrevious);
                     chmod(d.path("ro").c_str(), 0555);
                 }),
                 {"song.txt", "ro/out.wav"}, "", "", kFailed, "ro/out.wav", Output::Unchanged};
        kept.needsUnprivileged = true;
        r.push_back(kept);
    }
    r.push_back({"ExistingOutputKeptWhenTheSongFails", withExtra(withSong(song("", "0", "-1")), previousOutput),
                 run, "", line(msg::kBadTempo), kFailed, "out.wav", Output::Unchanged});
    r.push_back({"ExistingOutputKeptWhenTheSynthesisFails", withExtra(withStf(analysisAtRate(0)), previousOutput),
                 run, "", "", kFailed, "out.wav", Output::Unchanged});
    r.push_back({"ExistingOutputReplacedByASuccess", withExtra({}, previousOutput), run, "", "", kWritten,
                 "out.wav", Output::Written});
    {
        // A path of more than 256 characters whose name is too long for a temporary beside it.
        const std::string deep = std::string(120, 'd') + "/" + std::string(120, 'e');
        const std::string name = deep + "/" + std::string(250, 'w');
        r.push_back({"OutputPathOf500Characters",
                     withExtra({}, [deep](const ScratchDir& d) { fs::create_directories(d.path(deep)); }),
                     {"song.txt", name}, "", "", kWritten, name, Output::Written});
    }
    // Memory running out while a file is read: a table or song that never ends, of endless
    // entries (/dev/urandom) or one endless line (/dev/zero).
    {
        struct Endless {
            const char* name;
            const char* path;  // the file that never ends
            const char* device;
        };
        // Devices are refused as inputs (below): a sparse file of 2 GiB holds the endless
        // line of zero bytes, and a file of 2 GiB of one-byte entries ("a\n" and holes) the
        // endless entries.
        for (const Endless& e : {Endless{"TableThatNeverEnds", "vb/oto.ini", "entries"},
                                 Endless{"TableOfOneEndlessLine", "vb/oto.ini", "zeros"},
                                 Endless{"SongOfOneEndlessLine", "song.txt", "zeros"}}) {
            Files f;
            f.writeTable = std::string(e.path) != "vb/oto.ini";
            f.writeSeq = std::string(e.path) != "song.txt";
            const std::string path = e.path, device = e.device;
            Row endless{std::string(e.name) + "UnderAMemoryLimit",
                        withExtra(f, [path, device](const ScratchDir& d) {
                            const int fd = open(d.path(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                            ASSERT_GE(fd, 0);
                            constexpr off_t kSize = off_t{1} << 31;
                            if (device == "entries") {
                                // An entry every 4 KiB, each a line of its own.
                                for (off_t at = 0; at < kSize; at += 4096) ASSERT_EQ(pwrite(fd, "\na=a\n", 5, at), 5);
                            }
                            ASSERT_EQ(ftruncate(fd, kSize), 0);
                            close(fd);
                        }),
                        run, "", std::string(msg::kOutOfMemoryReading) + path + "\n", kFailed, "out.wav",
                        Output::Absent};
            endless.limits = "ulimit -v 131072";
            r.push_back(saying(endless, {"koe: out of memory while reading " + path}));
        }
    }
    // Inputs that are pipes or devices would block or never end: refused with the reason.
    {
        const auto pipeAt = [](const std::string& path) {
            return [path](const ScratchDir& d) { ASSERT_EQ(mkfifo(d.path(path).c_str(), 0644), 0); };
        };
        Files song;
        song.writeSeq = false;
        r.push_back(saying({"SongIsAPipe", withExtra(song, pipeAt("song.txt")), run, "",
                            "song.txt" + line(msg::kSequenceOpenFailed), kFailed, "out.wav", Output::Absent},
                           {"koe: cannot read song.txt: not a regular file (a pipe)"}));
        Files table;
        table.writeTable = false;
        r.push_back({"TableIsAPipe", withExtra(table, pipeAt("vb/oto.ini")), run, "",
                     std::string(msg::kTableLoadFailedWithPath) + "vb/oto.ini\n...", kFailed, "out.wav",
                     Output::Absent});
        Files device;
        device.writeTable = false;
        r.push_back({"TableIsADevice",
                     withExtra(device, [](const ScratchDir& d) { fs::create_symlink("/dev/urandom", d.path("vb/oto.ini")); }),
                     run, "", std::string(msg::kTableLoadFailedWithPath) + "vb/oto.ini\n...", kFailed, "out.wav",
                     Output::Absent});
        Files stf;
        stf.writeStf = false;
        Row analysisPipe{"AnalysisIsAPipe", withExtra(stf, pipeAt("vb/a.stf")), run, "", "", kWritten, "out.wav",
                         Output::Written};
        r.push_back(saying(analysisPipe, {"koe: Cannot open file: vb/a.stf",
                                          "koe: cannot read the analysis vb/a.stf for lyric \"a\": not a regular file "
                                          "(a pipe); its notes are silent",
                                          "koe: wrote out.wav ..."}));
    }
    // An output that is one of the run's inputs, under any name: the render is not written.
    {
        const std::vector<std::string> kept = {"koe: Cannot write audio file: out.wav",
                                               "koe: out.wav is also an input of this render; it was left as it was"};
        r.push_back(saying({"OutputIsTheSong", {}, {"song.txt", "song.txt"}, "", "", kFailed, "song.txt",
                            Output::Unchanged},
                           {"koe: Cannot write audio file: song.txt",
                            "koe: song.txt is also an input of this render; it was left as it was"}));
        r.push_back(saying({"OutputIsTheTableThroughAHardLink",
                            withExtra({}, [](const ScratchDir& d) { fs::create_hard_link(d.path("vb/oto.ini"), d.path("out.wav")); }),
                            run, "", "", kFailed, "out.wav", Output::Unchanged},
                           kept));
        r.push_back(saying({"OutputIsTheAnalysisThroughALink",
                            withExtra({}, [](const ScratchDir& d) { fs::create_symlink("vb/a.stf", d.path("out.wav")); }),
                            run, "", "", kFailed, "out.wav", Output::Unchanged},
                           kept));
    }
    // Control bytes of a lyric are shown escaped, on both standard output and error.
    r.push_back(saying({"LyricWithControlBytes", withSong(song("", "0", "120", "\x1b[2Jz\rz")), run, "",
                        std::string(msg::kLyricNotInTable) + "\\x1b[2Jz\\x0dz\n", kWritten, "out.wav",
                        Output::Written},
                       {"koe: lyric \"\\x1b[2Jz\\x0dz\" is not in vb/oto.ini; its notes are silent",
                        "koe: Cannot open file: vb/\\x1b[2Jz\\x0dz.stf",
                        "koe: cannot read the analysis vb/\\x1b[2Jz\\x0dz.stf for lyric \"\\x1b[2Jz\\x0dz\": ...",
                        "koe: wrote out.wav ..."}));
    // Threads the system refuses (big stacks in a small address space): fewer threads, the
    // same bytes as an unlimited render, and no temporary left.
    {
        // Six seconds: enough frames for several threads.
        Row threads = saying({"ThreadsRefused", withSong(song("", "0", "2")), run, "", "", kWritten, "out.wav",
                              Output::Written},
                             {"koe: warning: cannot start more than ...", "koe: wrote out.wav ..."});
        threads.limits = "export KOE_SEED=7 KOE_THREADS=8 && ulimit -s 1000000 && ulimit -v 2000000";
        threads.check = [](const ScratchDir& d) {
            const std::string again = "cd '" + d.path() + "' && KOE_SEED=7 KOE_THREADS=8 '" + kKoe +
                                      "' song.txt again.wav >/dev/null 2>&1";
            ASSERT_EQ(std::system(again.c_str()), 0);
            EXPECT_EQ(readFile(d.path("again.wav")), readFile(d.path("out.wav")));
        };
        r.push_back(threads);
    }
    // Links at the output path: followed like a shell redirection, never replaced.
    {
        Row toDir{"OutputIsALinkToADirectory", withExtra({}, [](const ScratchDir& d) {
                      fs::create_directory(d.path("outdir"));
                      fs::create_directory_symlink("outdir", d.path("out.wav"));
                  }),
                  run, "", "", kFailed, "out.wav", Output::Unchanged};
        toDir.check = [](const ScratchDir& d) { EXPECT_EQ(fs::read_symlink(d.path("out.wav")), "outdir"); };
        r.push_back(toDir);
        Row dangling{"OutputIsADanglingLink",
                     withExtra({}, [](const ScratchDir& d) { fs::create_symlink("take.wav", d.path("out.wav")); }),
                     run, "", "", kWritten, "out.wav", Output::Written};
        dangling.alsoWritten = {"take.wav"};
        dangling.check = [](const ScratchDir& d) {
            EXPECT_EQ(fs::read_symlink(d.path("out.wav")), "take.wav");
            EXPECT_TRUE(isMonoWave(d.path("take.wav")));
        };
        r.push_back(dangling);
        Row intoMissing{"OutputIsALinkIntoAMissingDirectory", withExtra({}, [](const ScratchDir& d) {
                            fs::create_symlink("nodir/take.wav", d.path("out.wav"));
                        }),
                        run, "", "", kFailed, "out.wav", Output::Absent};
        intoMissing.check = [](const ScratchDir& d) { EXPECT_TRUE(fs::is_symlink(d.path("out.wav"))); };
        r.push_back(intoMissing);
    }
    // The replaced file's mode, and as the superuser its owner and group, carry over.
    {
        Row mode{"ExistingOutputKeepsItsModeAndOwner", withExtra({}, [](const ScratchDir& d) {
                     previousOutput(d);
                     chmod(d.path("out.wav").c_str(), 0604);
                     if (geteuid() == 0) {
                         EXPECT_EQ(chown(d.path("out.wav").c_str(), 65534, 65534), 0);
                     }
                 }),
                 run, "", "", kWritten, "out.wav", Output::Written};
        mode.check = [](const ScratchDir& d) {
            struct stat st;
            ASSERT_EQ(stat(d.path("out.wav").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0604u);
            if (geteuid() == 0) {
                EXPECT_EQ(st.st_uid, 65534u);
                EXPECT_EQ(st.st_gid, 65534u);
            }
        };
        r.push_back(mode);
    }
    // An unwritable output fails before anything is read or asked: the song would need
    // both questions.
    r.push_back({"OutputInMissingDirectoryFailsBeforeAnyQuestion",
                 withSong("[EventList]\n0=ID#0\n[ID#0]\nLyric=a\n"), {"song.txt", "nodir/out.wav"}, "", "",
                 kFailed, "nodir/out.wav", Output::Absent});
    {
        // 4096 bytes and more: the kernel takes no such path whole.
        std::string longPath;
        while (longPath.size() < 4200) longPath += "./";
        r.push_back({"OutputPathOf4200Characters", {}, {"song.txt", longPath + "out.wav"}, "", "", kWritten,
                     "out.wav", Output::Written});
    }

    // Scripts: a song without a table must not take the script's next input line as one.
    const std::string noTable = "[Tempo]\n120\n[EventList]\n0=ID#0\n[ID#0]\nLength=96\nLyric=a\n";
    const std::string noTempo = "[oto.ini]\nvb/oto.ini\n[EventList]\n0=ID#0\n[ID#0]\nLength=96\nLyric=a\n";
    const std::string notAsked = "koe: no voicebank table in song.txt or defaultSetting.ini, and --no-prompt (or "
                                 "KOE_NO_PROMPT) forbids asking; name it under [oto.ini]";
    {
        // The loop's next song (a text file, which loads as a table of odd lines).
        Files next = withExtra(withSong(noTable), [](const ScratchDir& d) { d.write("b.txt", song()); });
        r.push_back(saying({"ScriptLineTakenAsTableIsNamed", next, run, "b.txt\nc.txt\n", std::string(msg::kAskTable) +
                                msg::kLyricNotInTable + "a\n", kWritten, "out.wav", Output::Written},
                           {"koe: no voicebank table in song.txt or defaultSetting.ini; type its path",
                            "koe: read the voicebank table \"b.txt\" from standard input, which is not a terminal "
                            "(--no-prompt makes this an error)",
                            "koe: lyric \"a\" is not in b.txt; its notes are silent", "koe: Cannot open file: b.txta.stf",
                            "koe: cannot read the analysis b.txta.stf for lyric \"a\": No such file or directory; its "
                            "notes are silent",
                            "koe: wrote out.wav (0:01, 1 note; 1 silent: lyric \"a\" not in b.txt; the output is silent)"}));
        r.push_back(saying({"NoPromptRefusesAMissingTable", next, {"--no-prompt", "song.txt", "out.wav"},
                            "b.txt\n", line(msg::kTableLoadFailed), kFailed, "out.wav", Output::Absent},
                           {notAsked}));
        r.push_back(saying(within({"NoPromptFromTheEnvironment", next, run, "b.txt\n", line(msg::kTableLoadFailed),
                                   kFailed, "out.wav", Output::Absent},
                                  "KOE_NO_PROMPT=1"),
                           {notAsked}));
        r.push_back(saying({"NoPromptRefusesAMissingTempo", withSong(noTempo), {"song.txt", "out.wav", "--no-prompt"},
                            "120\n", line(msg::kBadTempo), kFailed, "out.wav", Output::Absent},
                           {"koe: no tempo in song.txt or defaultSetting.ini, and --no-prompt (or KOE_NO_PROMPT) "
                            "forbids asking; give it under [Tempo]"}));
        // "0" is the one value that leaves the questions on.
        r.push_back(within({"NoPromptZeroStillAsks", withSong(noTempo), run, "120\n", msg::kAskTempo, kWritten,
                            "out.wav", Output::Written},
                           "KOE_NO_PROMPT=0"));
    }
    // "-": the song from standard input (then nothing is asked), the WAVE to standard output.
    r.push_back(saying({"SongFromStandardInput", {}, {"-", "out.wav"}, song(), "", kWritten, "out.wav",
                        Output::Written},
                       {"koe: wrote out.wav (0:01, 1 note)"}));
    r.push_back(saying({"SongFromStandardInputIsNeverAskedAbout", {}, {"-", "out.wav"}, noTable,
                        line(msg::kTableLoadFailed), kFailed, "out.wav", Output::Absent},
                       {"koe: no voicebank table in standard input or defaultSetting.ini, and the song came from "
                        "standard input, so nothing is asked; name it under [oto.ini]"}));
    // The message about the missing lyric goes to standard error: standard output is the WAVE.
    r.push_back(saying({"WaveToStandardOutputKeepsMessagesOffIt", withSong(song("", "0", "120", "zz")),
                        {"song.txt", "-"}, "", "RIFF...", kWritten, "out.wav", Output::Absent},
                       {"koe: lyric \"zz\" is not in vb/oto.ini; its notes are silent", "koe: Cannot open file: vb/zz.stf",
                        "koe: cannot read the analysis vb/zz.stf for lyric \"zz\": No such file or directory; its "
                        "notes are silent",
                        "koe: wrote standard output (0:01, 1 note; 1 silent: lyric \"zz\" not in vb/oto.ini; the output is silent)"}));
    // Silent renders: --strict fails them and writes nothing.
    r.push_back(saying({"StrictRefusesASilentNote", withExtra(withSong(song("", "0", "120", "zz")), previousOutput),
                        {"--strict", "song.txt", "out.wav"}, "", std::string(msg::kLyricNotInTable) + "zz\n", kFailed,
                        "out.wav", Output::Unchanged},
                       {"koe: lyric \"zz\" is not in vb/oto.ini; its notes are silent", "koe: Cannot open file: vb/zz.stf",
                        "koe: cannot read the analysis vb/zz.stf for lyric \"zz\": No such file or directory; its "
                        "notes are silent",
                        "koe: --strict: nothing written to out.wav (0:01, 1 note; 1 silent: lyric \"zz\" not in "
                        "vb/oto.ini; the output is silent)"}));
    {
        // A table named in capitals: its directory is not found, every analysis is missing.
        Files caps = withSong("[Tempo]\n120\n[oto.ini]\nvb/OTO.INI\n[EventList]\n0=ID#0\n[ID#0]\nLength=96\nLyric=a\n");
        caps.extra = [](const ScratchDir& d) { d.write("vb/OTO.INI", kTable); };
        r.push_back(saying({"StrictRefusesATableNamedInCapitals", caps, {"song.txt", "out.wav", "--strict"}, "", "",
                            kFailed, "out.wav", Output::Absent},
                           {"koe: Cannot open file: vb/OTO.INIa.stf",
                            "koe: cannot read the analysis vb/OTO.INIa.stf for lyric \"a\": No such file or "
                            "directory; its notes are silent",
                            "koe: --strict: nothing written to out.wav (0:01, 1 note; 1 silent: lyric \"a\": "
                            "vb/OTO.INIa.stf unreadable; the output is silent)"}));
    }
    r.push_back(saying({"StrictWritesASongWithoutSilence", {}, {"--strict", "song.txt", "out.wav"}, "", "", kWritten,
                        "out.wav", Output::Written},
                       {"koe: wrote out.wav (0:01, 1 note)"}));
    // --quiet: no progress, no diagnostics, no summary with nothing to say.
    {
        Row quiet{"QuietRenderWritesNothingElse", {}, {"-q", "song.txt", "out.wav"}, "", "", kWritten, "out.wav",
                  Output::Written};
        quiet.stderrEmpty = true;
        r.push_back(quiet);
        r.push_back(saying({"QuietRenderStillWarns", withSong(song("", "0", "120", "zz")),
                            {"song.txt", "out.wav", "--quiet"}, "", std::string(msg::kLyricNotInTable) + "zz\n", kWritten,
                            "out.wav", Output::Written},
                           {"koe: lyric \"zz\" is not in vb/oto.ini; its notes are silent",
                            "koe: Cannot open file: vb/zz.stf",
                            "koe: cannot read the analysis vb/zz.stf for lyric \"zz\": No such file or directory; "
                            "its notes are silent",
                            "koe: wrote out.wav (0:01, 1 note; 1 silent: lyric \"zz\" not in vb/oto.ini; the "
                            "output is silent)"}));
    }
    // Messages: the environment's bad values are said, a byte-order mark is dropped.
    r.push_back(saying(within({"InvalidSeedIsWarned", {}, run, "", "", kWritten, "out.wav", Output::Written},
                              "KOE_SEED=1e3"),
                       {"koe: KOE_SEED=1e3 is not a whole number from -2147483648 to 4294967295; seeding from the "
                        "process id",
                        "koe: wrote out.wav (0:01, 1 note)"}));
    r.push_back(saying(within({"InvalidThreadCountNamesTheProgram", {}, run, "", "", kWritten, "out.wav",
                               Output::Written},
                              "KOE_THREADS=0"),
                       {"koe: KOE_THREADS=0 is not a whole number from 1 to 256; using ...",
                        "koe: wrote out.wav (0:01, 1 note)"}));
    r.push_back(saying({"ByteOrderMarkIsDropped", withSong("\xEF\xBB\xBF" + song()), run, "", "", kWritten,
                        "out.wav", Output::Written},
                       {"koe: song.txt: dropped the UTF-8 byte-order mark at the start of the file",
                        "koe: wrote out.wav (0:01, 1 note)"}));
    // koe-import's record of the score's bars is passed over without a word.
    r.push_back(saying({"BarRecordsOfAnImportedSong", withSong("// Imported\n//@bar 0 1\n//@bar 1920 2\n" + song()), run,
                        "", "", kWritten, "out.wav", Output::Written},
                       {"koe: wrote out.wav (0:01, 1 note)"}));
    // Options: an unknown one is named; "--" ends them.
    r.push_back(saying({"UnknownOptionIsNamed", {}, {"--strikt", "song.txt", "out.wav"}, "", "", kBadArguments,
                        "out.wav", Output::Absent},
                       {"koe: unknown option '--strikt'", "usage: koe SEQUENCE.txt OUTPUT.wav"}));
    // Two arguments are two paths, as they always were: an option there is said to be one.
    r.push_back(saying({"OptionWithOnePathIsStillTwoPaths", {}, {"-q", "out.wav"}, "",
                        "-q" + line(msg::kSequenceOpenFailed), kFailed, "out.wav", Output::Absent},
                       {"koe: with exactly two arguments both are paths: '-q' is taken as the song (give "
                        "SEQUENCE.txt and OUTPUT.wav after the options)",
                        "koe: cannot read -q: No such file or directory"}));
    r.push_back(saying({"DoubleDashEndsTheOptions",
                        withExtra({}, [](const ScratchDir& d) { d.write("-q.txt", song()); }),
                        {"--", "-q.txt", "out.wav", }, "", "", kWritten, "out.wav", Output::Written},
                       {"koe: wrote out.wav (0:01, 1 note)"}));
    return r;
}

// ---- running -----------------------------------------------------------------------------

struct Result {
    std::string out;
    std::string err;
    int status = -1;
};

constexpr const char kSetpriv[] = "/usr/bin/setpriv";
constexpr const char kAsNobody[] = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups";

// True when every directory above `path` lets any user through.
bool othersMayEnter(const fs::path& path) {
    for (fs::path p = path.parent_path(); !p.empty(); p = p.parent_path()) {
        struct stat st;
        if (stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
        if (p == p.root_path()) break;
    }
    return true;
}

void appendQuoted(std::string& command, const std::string& s) {
    command += " '";
    command += s;
    command += "'";
}

Result runKoe(const ScratchDir& dir, const Row& row) {
    dir.write(".stdin", row.console);
    std::string command = "cd";
    appendQuoted(command, dir.path());
    command += " &&";
    if (!row.limits.empty()) command += " " + row.limits + " &&";
    if (row.needsUnprivileged && geteuid() == 0) command += " " + std::string(kAsNobody);
    if (!row.env.empty()) command += " env " + row.env;
    // A koe that would wait for ever (on a pipe, say) fails its row instead.
    command += " timeout -k 5 300";
    appendQuoted(command, kKoe);
    for (const std::string& a : row.args) appendQuoted(command, a);
    command += " <.stdin >.stdout 2>.stderr";
    const int w = std::system(command.c_str());
    Result r;
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    r.out = readFile(dir.path(".stdout"));
    r.err = readFile(dir.path(".stderr"));
    fs::remove(dir.path(".stdin"));
    fs::remove(dir.path(".stdout"));
    fs::remove(dir.path(".stderr"));
    return r;
}

// Every path under the directory, relative to it.
std::set<std::string> listing(const ScratchDir& dir) {
    std::set<std::string> names;
    const fs::path root = dir.path();
    for (const auto& e : fs::recursive_directory_iterator(root)) names.insert(fs::relative(e.path(), root).string());
    return names;
}


// The lines of standard error that koe writes for the user: "koe: ..." and the usage line.
std::vector<std::string> englishLines(const std::string& err) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < err.size()) {
        size_t end = err.find('\n', at);
        if (end == std::string::npos) end = err.size();
        // A progress line shares its console line with what follows a carriage return.
        std::string l = err.substr(at, end - at);
        if (size_t cr = l.rfind('\r'); cr != std::string::npos) l = l.substr(cr + 1);
        if (l.starts_with("koe: ") || l.starts_with("usage: koe ")) lines.push_back(l);
        at = end + 1;
    }
    return lines;
}

class BadInput : public ::testing::TestWithParam<Row> {};

TEST_P(BadInput, MessageStatusAndOutput) {
    const Row& row = GetParam();
    if (row.needsUnprivileged && geteuid() == 0 && access(kSetpriv, X_OK) != 0) {
        GTEST_SKIP() << "running as the superuser without setpriv to drop that";
    }

#if defined(__SANITIZE_ADDRESS__)
    if (!row.limits.empty()) GTEST_SKIP() << "an address-space limit leaves no room for the sanitizer";
#endif
    ScratchDir dir;
    // The ordinary user may create the output (koe makes it before reading anything).
    chmod(dir.path().c_str(), row.needsUnprivileged ? 0777 : 0755);
    if (row.needsUnprivileged && geteuid() == 0 && !(othersMayEnter(dir.path("x")) && othersMayEnter(kKoe))) {
        GTEST_SKIP() << "the scratch directory or koe is out of an ordinary user's reach";
    }
    const Files& f = row.files;
    if (f.writeSeq) dir.write("song.txt", f.seq);
    fs::create_directories(dir.path("vb"));
    if (f.writeTable) dir.write("vb/oto.ini", f.table);
    if (f.writeStf) dir.write("vb/a.stf", f.stf);
    if (row.needsUnprivileged) {
        // The fixtures are readable by the ordinary user whatever the umask; the row's own
        // restrictions come after.
        for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
            chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
        }
    }
    if (f.extra) f.extra(dir);

    const std::string out = dir.path(row.outputPath);
    const bool existed = fs::exists(out);
    const std::string before = existed && fs::is_regular_file(out) ? readFile(out) : "";
    std::set<std::string> files = listing(dir);

    const Result r = runKoe(dir, row);
    // The end of standard error, past the progress lines.
    const std::string errTail = r.err.size() > 400 ? r.err.substr(r.err.size() - 400) : r.err;
    if (row.expectedStdout.ends_with("...")) {
        const std::string head = row.expectedStdout.substr(0, row.expectedStdout.size() - 3);
        EXPECT_EQ(head, r.out.substr(0, head.size())) << "standard error ends:\n" << errTail;
    } else {
        EXPECT_EQ(row.expectedStdout, r.out) << "standard error ends:\n" << errTail;
    }
    // Every message on standard output comes with English on standard error, and the usage
    // line of bad arguments too.
    const std::vector<std::string> english = englishLines(r.err);
    if ((!r.out.empty() && r.status != kWritten) || r.status == kBadArguments) {
        EXPECT_FALSE(english.empty()) << r.err;
    }
    // No failure is silent on standard error: koe's English line or an engine message says why.
    if (r.status == kFailed) {
        bool told = !english.empty();
        for (const char* engine : {"Cannot write audio file: ", "straight synth"}) {
            told = told || r.err.find(engine) != std::string::npos;
        }
        EXPECT_TRUE(told) << r.err;
    }
    if (row.checkEnglish) {
        ASSERT_EQ(row.english.size(), english.size()) << r.err;
        for (size_t i = 0; i < english.size(); ++i) {
            const std::string& want = row.english[i];
            if (want.ends_with("...")) {
                EXPECT_EQ(want.substr(0, want.size() - 3), english[i].substr(0, want.size() - 3));
            } else {
                EXPECT_EQ(want, english[i]);
            }
        }
    }
    EXPECT_EQ(row.status, r.status) << "standard error ends:\n" << errTail;
    if (row.stderrEmpty) {
        EXPECT_EQ("", r.err);
    }
    // In the sanitizer build a finding ends the run with status 1 too: look for its report.
    EXPECT_EQ(std::string::npos, r.err.find("Sanitizer")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("runtime error")) << r.err;
    switch (row.output) {
        case Output::Absent:
            EXPECT_FALSE(fs::exists(out));
            break;
        case Output::Unchanged:
            ASSERT_TRUE(existed);
            if (fs::is_directory(out)) {
                EXPECT_TRUE(fs::is_empty(out));
            } else {
                EXPECT_EQ(before, readFile(out));
            }
            break;
        case Output::Written:
            EXPECT_TRUE(isMonoWave(out));
            break;
    }
    // Nothing else appeared (or went).
    std::set<std::string> after = listing(dir);
    if (row.output == Output::Written) {
        files.erase(row.outputPath);
        after.erase(row.outputPath);
    }
    for (const std::string& name : row.alsoWritten) after.erase(name);
    EXPECT_EQ(files, after);
    if (row.check) row.check(dir);

    // Let the scratch directory remove what a row made read-only.
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
        if (e.is_directory()) chmod(e.path().c_str(), 0755);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, BadInput, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// ---- standard streams --------------------------------------------------------------------

uint32_t littleEndian32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return v;
}

// The WAVE written down a pipe, with the song read from one, is the file render's bytes:
// its header's sizes are right although nothing on a pipe can be rewritten.
TEST(StandardStreams, WaveThroughAPipeIsTheFileRender) {
    ScratchDir dir;
    dir.write("song.txt", song("", "0", "120", "a") + "[EventList]\n480=ID#1\n[ID#1]\nLength=96\nLyric=zz\n");
    fs::create_directories(dir.path("vb"));
    dir.write("vb/oto.ini", kTable);
    dir.write("vb/a.stf", analysisBytes());
    const std::string koe = "KOE_SEED=7 '" + kKoe + "'";
    const std::string cd = "cd '" + dir.path() + "' && ";
    ASSERT_EQ(0, std::system((cd + koe + " song.txt file.wav >file.out 2>/dev/null </dev/null").c_str()));
    ASSERT_EQ(0, std::system((cd + koe + " song.txt - 2>piped.err </dev/null | cat >piped.wav").c_str()));
    ASSERT_EQ(0, std::system((cd + "cat song.txt | " + koe + " - - 2>/dev/null | cat >both.wav").c_str()));
    const std::string file = readFile(dir.path("file.wav"));
    ASSERT_GT(file.size(), 44u);
    EXPECT_EQ(file, readFile(dir.path("piped.wav")));
    EXPECT_EQ(file, readFile(dir.path("both.wav")));
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(littleEndian32(file, 4), file.size() - 8);
    // The message that the file render puts on standard output is on standard error.
    const std::string message = readFile(dir.path("file.out"));
    ASSERT_FALSE(message.empty());
    EXPECT_NE(std::string::npos, readFile(dir.path("piped.err")).find(message));
}

// The docs' recipe for reading the messages on a UTF-8 terminal holds for the commonest
// mistake, a UTF-8 song against a code-page-932 table, whose lyric is no code page 932.
TEST(StandardStreams, TheIconvRecipeReadsMixedMessages) {
    if (std::system("command -v iconv >/dev/null 2>&1") != 0) GTEST_SKIP() << "iconv is not installed";
    ScratchDir dir;
    dir.write("song.txt", song("", "0", "120", "\xe3\x81\x82"));
    fs::create_directories(dir.path("vb"));
    dir.write("vb/oto.ini", std::string(kTable) + "\x82\xa0.wav=\x82\xa0,0,20,10,30,10\n");
    const std::string command = "cd '" + dir.path() + "' && set -o pipefail && '" + kKoe +
                                "' song.txt out.wav 2>/dev/null </dev/null | iconv -c -f CP932 -t UTF-8 >messages.txt";
    EXPECT_EQ(0, std::system(("bash -c \"" + command + "\"").c_str()));
    EXPECT_NE(std::string::npos, readFile(dir.path("messages.txt")).find("原音設定"));  // 原音設定
}

// ---- signals during the run -------------------------------------------------------------

// koe stopped by a signal while its temporary output exists: the temporary is removed, an
// earlier file at the output path stays, and the status is the signal's. SIGINT, SIGTERM
// and SIGHUP arrive while koe waits for the tempo on the console (the temporary is made
// before anything is read); SIGXFSZ comes from a file-size limit below the WAVE's size.
TEST(BadInputSignals, TemporaryRemovedAndStatusIsTheSignals) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
        SCOPED_TRACE(strsignal(sig));
        ScratchDir dir;
        fs::create_directories(dir.path("vb"));
        dir.write("vb/oto.ini", kTable);
        dir.write("vb/a.stf", analysisBytes());
        // Without a tempo koe asks for one; with it the song renders to a 53 KB file.
        dir.write("song.txt", sig == SIGXFSZ ? song() : song().substr(std::string("[Tempo]\n120\n").size()));
        previousOutput(dir);
        const std::set<std::string> files = listing(dir);

        int console[2];
        ASSERT_EQ(pipe(console), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(console[0], 0);
            close(console[0]);
            close(console[1]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int s : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) signal(s, SIG_DFL);
            struct rlimit small = {16384, 16384};  // bytes: a quarter of the WAVE
            if (sig == SIGXFSZ) setrlimit(RLIMIT_FSIZE, &small);
            if (chdir(dir.path().c_str()) != 0) _exit(120);
            execl(kKoe.c_str(), kKoe.c_str(), "song.txt", "out.wav", static_cast<char*>(nullptr));
            _exit(121);
        }
        close(console[0]);
        if (sig != SIGXFSZ) {
            // Wait (up to 20 s) for the temporary, then interrupt.
            bool seen = false;
            for (int i = 0; i < 20000 && !seen; ++i) {
                for (const auto& e : fs::directory_iterator(dir.path()))
                    seen = seen || e.path().filename().string().rfind("out.wav.tmp.", 0) == 0;
                if (!seen) usleep(1000);
            }
            EXPECT_TRUE(seen);
            kill(pid, sig);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        close(console[1]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(readFile(dir.path("out.wav")), kPrevious);
        EXPECT_EQ(listing(dir), files);
    }
}

// The samples that wait on disk cannot all be written (a file-size limit, SIGXFSZ ignored,
// stands for a full disk): koe says so and exits 1, the earlier file stays, nothing is left.
TEST(BadInputSignals, SamplesThatCannotBeKeptFailTheRender) {
    ScratchDir dir;
    fs::create_directories(dir.path("vb"));
    dir.write("vb/oto.ini", kTable);
    dir.write("vb/a.stf", analysisBytes());
    dir.write("song.txt", song());
    previousOutput(dir);
    const std::set<std::string> files = listing(dir);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        const int err = open(dir.path("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null, 1);
        dup2(err, 2);
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = {16384, 16384};  // bytes: a fraction of the samples
        setrlimit(RLIMIT_FSIZE, &small);
        if (chdir(dir.path().c_str()) != 0) _exit(120);
        execl(kKoe.c_str(), kKoe.c_str(), "song.txt", "out.wav", static_cast<char*>(nullptr));
        _exit(121);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = readFile(dir.path("stderr.txt"));
    EXPECT_NE(err.find("koe: cannot keep the samples in "), std::string::npos) << err;
    EXPECT_EQ(readFile(dir.path("out.wav")), kPrevious);
    fs::remove(dir.path("stderr.txt"));
    EXPECT_EQ(listing(dir), files);
}

}  // namespace
