// Every program's command-line conventions, one row per call: --help and --version on
// standard output with status 0, usage errors on standard error with status 2, and the
// option values koe-stf refuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/terminal_text.h"
#include "koe_version.h"
#include "stf/stf_writer.h"
#include "tests/sequence/scratch_dir.h"

namespace {

// Runs the built programs through the shell and compares what they print and return with a table.
// rows() builds the table, googletest hands its entries one by one to StatusAndStreams, and that
// test runs the command in a new scratch directory holding a.stf, then reads back the files the
// two output streams went to. Two further tests check that code-page-932 names become UTF-8 on a
// terminal, first through Utf8Lines directly and then through koe-analyze.
struct Row {
    std::string program;  // path below the build directory
    std::vector<std::string> args;
    int status;
    std::string out;  // what standard output starts with ("" : empty)
    std::string err;  // what standard error starts with ("" : empty)
    std::string input = "/dev/null";  // standard input: a path in the row's directory
};

// googletest finds this by argument-dependent lookup, so a failing row is shown as its command
// line rather than as raw bytes.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.program;
    for (const std::string& a : row.args) *os << " " << a;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string kVersion = KOE_VERSION;

std::vector<Row> rows() {
    struct Program {
        const char* path;
        const char* name;
    };
    const Program programs[] = {
        {"tools/stf/koe-stf", "koe-stf"},
        {"tools/analyze/koe-analyze", "koe-analyze"},
        {"tools/analyze/koe-resynth", "koe-resynth"},
        {"tools/analyze/koe-example-recordings", "koe-example-recordings"},
        {"tools/analyze/koe-cut-voicebank", "koe-cut-voicebank"},
        {"tools/voicebank_gen/koe-make-voicebank", "koe-make-voicebank"},
        {"tools/import/koe-import", "koe-import"},
        {"tools/plot/koe-plot", "koe-plot"},
        {"tools/studio/koe-studio", "koe-studio"},
    };
    std::vector<Row> r;
    // koe is not in this list: without arguments its standard error starts with "usage: ", while
    // the shared row wants the program's name and a colon.
    for (const Program& p : programs) {
        const std::string name = p.name;
        r.push_back({p.path, {"--version"}, 0, name + " " + kVersion + "\n", ""});
        r.push_back({p.path, {"--help"}, 0, "", ""});  // text checked below: not empty
        r.push_back({p.path, {"--no-such-option"}, 2, "", name + ": "});
        r.push_back({p.path, {}, 2, "", name + ": "});
        r.push_back({p.path, {"-q", "--version"}, 0, name + " " + kVersion + "\n", ""});  // every tool has -q
    }
    // Two files for list are a usage error, status 2; a well-formed call whose file is missing is
    // a failed run, status 1.
    r.push_back({"tools/stf/koe-stf", {"list", "a.stf", "b.stf"}, 2, "", "koe-stf: "});
    r.push_back({"tools/stf/koe-stf", {"list", "missing.stf"}, 1, "", "koe-stf: "});
    r.push_back({"tools/stf/koe-stf", {"list", "a.stf"}, 0, "byte order little-endian", ""});
    r.push_back({"tools/stf/koe-stf", {"convert", "a.stf", "b.stf", "--bits", "16"}, 0, "", ""});
    for (const char* bits : {"8", "17", "48", "65", "x"}) {
        r.push_back({"tools/stf/koe-stf", {"convert", "a.stf", "b.stf", "--bits", bits}, 2, "", "koe-stf: --bits"});
    }
    // "-0" is zero despite its sign, nan compares unequal even to itself, and 1e400 is beyond a
    // double's range (about 1.8e308).
    for (const char* weight : {"0", "-0", "inf", "-inf", "nan", "1e400"}) {
        r.push_back({"tools/stf/koe-stf", {"convert", "a.stf", "b.stf", "--weight", weight}, 2, "",
                     "koe-stf: --weight"});
    }
    // A negative weight is accepted; the refused ones are zero or not finite.
    r.push_back({"tools/stf/koe-stf", {"convert", "a.stf", "b.stf", "--weight", "-2.5"}, 0, "", ""});
    // "-": standard input and output, never a file named "-".
    const std::vector<uint8_t> empty = stf::encode(stf::File{});
    // Has to be absolute, since the command changes to the scratch directory before the path is
    // used.
    const std::string twinkle = std::string(KOE_SOURCE_DIR) + "/examples/twinkle.musicxml";
    r.push_back({"tools/stf/koe-stf", {"list", "-"}, 0, "byte order little-endian", "", "a.stf"});
    // The string is built from iterators, so zero bytes in the encoded file do not cut the
    // expected output short.
    r.push_back({"tools/stf/koe-stf", {"convert", "-", "-"}, 0, std::string(empty.begin(), empty.end()), "", "a.stf"});
    r.push_back({"tools/import/koe-import", {twinkle, "-o", "-"}, 0, "// Imported by koe-import from twinkle.musicxml",
                 ""});
    r.push_back({"tools/import/koe-import", {"-", "-o", "-"}, 0, "// Imported by koe-import from stdin", "",
                 twinkle});
    // The arguments are valid, so the failure is status 1, and nothing may have reached standard
    // output by then.
    r.push_back({"tools/analyze/koe-resynth", {"-q", "-", "-"}, 1, "", "koe-resynth: ", "a.stf"});
    r.push_back({"koe", {"--version"}, 0, "koe " + kVersion + "\n", ""});
    r.push_back({"koe", {"--help"}, 0, "usage: koe SEQUENCE.txt OUTPUT.wav\n", ""});
    r.push_back({"koe", {"--no-such-option"}, 2, "",
                 "koe: unknown option '--no-such-option'\nusage: koe SEQUENCE.txt OUTPUT.wav\n"});
    r.push_back({"koe", {"-h"}, 0, "usage: koe SEQUENCE.txt OUTPUT.wav\n", ""});
    // Argument errors name what was not understood, not what is then missing.
    r.push_back({"tools/stf/koe-stf", {"frob", "a.stf"}, 2, "", "koe-stf: unknown subcommand 'frob'\n"});
    r.push_back({"tools/import/koe-import", {"--bogus"}, 2, "", "koe-import: unknown option '--bogus'\n"});
    r.push_back({"tools/plot/koe-plot", {"a.stf", "--bogus"}, 2, "", "koe-plot: unknown option '--bogus'\n"});
    r.push_back({"tools/analyze/koe-resynth", {"--bogus"}, 2, "", "koe-resynth: unknown option '--bogus'\n"});
    r.push_back({"koe", {}, 2, "", "usage: koe SEQUENCE.txt OUTPUT.wav\n"});
    return r;
}

class CommandLine : public ::testing::TestWithParam<Row> {};

TEST_P(CommandLine, StatusAndStreams) {
    const Row& row = GetParam();
    ScratchDir dir;
    std::string error;
    ASSERT_TRUE(stf::write(stf::File{}, dir.path("a.stf"), &error)) << error;
    std::string command = "cd '" + dir.path() + "' && '" + KOE_BINARY_DIR + "/" + row.program + "'";
    // The single quotes keep the shell from expanding an argument, so no argument in the table may
    // contain a single quote itself.
    for (const std::string& a : row.args) command += " '" + a + "'";
    // Both output files land in the scratch directory because of the cd. With /dev/null as input,
    // a program that reads standard input meets its end at once instead of waiting.
    command += " <'" + row.input + "' >out 2>err";
    const int w = std::system(command.c_str());
    // std::system returns a wait status, not the exit code. The -1 for an abnormal end matches no
    // row.
    const int status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    const std::string out = slurp(dir.path("out")), err = slurp(dir.path("err"));

    EXPECT_EQ(row.status, status) << err;
    // substr stops at the end of a shorter output, so that simply compares unequal. An empty
    // expectation passes here whatever was printed, hence the separate checks for emptiness below.
    EXPECT_EQ(row.out, out.substr(0, row.out.size()));
    EXPECT_EQ(row.err, err.substr(0, row.err.size()));
    // Successful rows with an empty out, such as --help, may print; only failing ones must leave
    // standard output empty.
    if (row.out.empty() && row.status != 0) {
        EXPECT_EQ("", out);
    }
    if (row.err.empty()) {
        EXPECT_EQ("", err);
    }
    // koe's usage line alone is 35 characters, so its help has to say more than that.
    if (row.args == std::vector<std::string>{"--help"}) {
        EXPECT_GT(out.size(), 40u);
    }
    // This leaves koe's --help and -h, which must both name the environment variables.
    if (row.program == "koe" && row.status == 0 && row.args != std::vector<std::string>{"--version"}) {
        for (const char* variable : {"KOE_SEED", "KOE_THREADS", "KOE_NO_PROMPT"}) {
            EXPECT_NE(std::string::npos, out.find(variable)) << variable;
        }
    }
    if (status == 2) {
        EXPECT_NE(std::string::npos, err.find("usage")) << err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path("-")));
}

// Tests are numbered by position in the table, so a row inserted in the middle renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(Rows, CommandLine, ::testing::ValuesIn(rows()));

}  // namespace

namespace {

// A code-page-932 name is converted line by line; UTF-8 and ASCII lines pass unchanged.
TEST(TerminalText, LinesBecomeUtf8) {
    std::ostringstream out;
    {
        // The last line has no newline, so it must be written out by the time this object is
        // destroyed; the inner scope ends before the result is read.
        koecli::Utf8Lines lines(out);
        lines << "koe-analyze: vb/\x82\xa0.wav: no such recording\n"
              << "ascii\n"
              << "\xe3\x81\x82 stays\n"
              << "last \x82\xa2";
    }
    // Bytes 82 A0 become U+3042, while the third line, already UTF-8 for the same character, must
    // not be converted a second time.
    EXPECT_EQ(out.str(), "koe-analyze: vb/\u3042.wav: no such recording\nascii\n\u3042 stays\nlast \u3044");
}

// koe-analyze on a UTF-8 terminal (a pseudo-terminal made by script(1)) shows the table's
// code-page-932 name as UTF-8, and the same bytes as the table's into a file.
TEST(TerminalText, CodePage932NamesReadOnAUtf8Terminal) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
    ScratchDir dir;
    std::filesystem::create_directories(dir.path("vb"));
    dir.write("vb/oto.ini", "\x82\xa0.wav=\x82\xa0,0,20,10,30,10\n");
    const std::string analyze = std::string(KOE_BINARY_DIR) + "/tools/analyze/koe-analyze";
    const std::string cd = "cd '" + dir.path() + "' && ";
    // koe-analyze fails (the recording is missing) and says so, naming it.
    const int onTerminal =
        std::system((cd + "LANG=C.UTF-8 LC_ALL= LC_CTYPE= script -qec \"'" + analyze + "' vb\" /dev/null >tty.txt").c_str());
    const int intoFile = std::system((cd + "'" + analyze + "' vb 2>file.txt").c_str());
    EXPECT_NE(0, onTerminal);
    EXPECT_NE(0, intoFile);
    // A search rather than a comparison of the whole text, as a terminal turns each newline into a
    // carriage return and newline.
    EXPECT_NE(std::string::npos, slurp(dir.path("tty.txt")).find("vb/\u3042.wav: no such recording"));
    EXPECT_NE(std::string::npos, slurp(dir.path("file.txt")).find("vb/\x82\xa0.wav: no such recording"));
}

}  // namespace
