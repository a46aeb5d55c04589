// Every program's command-line conventions, one row per call: --help and --version on
// standard output with status 0, usage errors on standard error with status 2, and the
// option values koe-stf refuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "koe_version.h"
#include "stf/stf_writer.h"
#include "tests/sequence/scratch_dir.h"

namespace {

struct Row {
    std::string program;  // path below the build directory
    std::vector<std::string> args;
    int status;
    std::string out;  // what standard output starts with ("" : empty)
    std::string err;  // what standard error starts with ("" : empty)
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.program;
    for (const std::string& a : row.args) *os << " " << a;
}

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
    };
    std::vector<Row> r;
    for (const Program& p : programs) {
        const std::string name = p.name;
        r.push_back({p.path, {"--version"}, 0, name + " " + kVersion + "\n", ""});
        r.push_back({p.path, {"--help"}, 0, "", ""});  // text checked below: not empty
        r.push_back({p.path, {"--no-such-option"}, 2, "", name + ": "});
        r.push_back({p.path, {}, 2, "", name + ": "});
    }
    r.push_back({"tools/stf/koe-stf", {"list", "a.stf", "b.stf"}, 2, "", "koe-stf: "});
    r.push_back({"tools/stf/koe-stf", {"list", "missing.stf"}, 1, "", "koe-stf: "});
    r.push_back({"tools/stf/koe-stf", {"list", "a.stf"}, 0, "byte order little-endian", ""});
    r.push_back({"tools/stf/koe-stf", {"convert", "a.stf", "b.stf", "--bits", "16"}, 0, "", ""});
    for (const char* bits : {"8", "17", "48", "65", "x"}) {
        r.push_back({"tools/stf/koe-stf", {"convert", "a.stf", "b.stf", "--bits", bits}, 2, "", "koe-stf: --bits"});
    }
    for (const char* weight : {"0", "-0", "inf", "-inf", "nan", "1e400"}) {
        r.push_back({"tools/stf/koe-stf", {"convert", "a.stf", "b.stf", "--weight", weight}, 2, "",
                     "koe-stf: --weight"});
    }
    r.push_back({"tools/stf/koe-stf", {"convert", "a.stf", "b.stf", "--weight", "-2.5"}, 0, "", ""});
    r.push_back({"koe", {"--version"}, 0, "koe " + kVersion + "\n", ""});
    r.push_back({"koe", {"--help"}, 0, "usage: koe SEQUENCE.txt OUTPUT.wav\n", ""});
    r.push_back({"koe", {"--no-such-option"}, 2, "", "usage: koe SEQUENCE.txt OUTPUT.wav\n"});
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
    for (const std::string& a : row.args) command += " '" + a + "'";
    command += " </dev/null >out 2>err";
    const int w = std::system(command.c_str());
    const int status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    const std::string out = slurp(dir.path("out")), err = slurp(dir.path("err"));

    EXPECT_EQ(row.status, status) << err;
    EXPECT_EQ(row.out, out.substr(0, row.out.size()));
    EXPECT_EQ(row.err, err.substr(0, row.err.size()));
    if (row.out.empty() && row.status != 0) {
        EXPECT_EQ("", out);
    }
    if (row.err.empty()) {
        EXPECT_EQ("", err);
    }
    if (row.args == std::vector<std::string>{"--help"}) {
        EXPECT_GT(out.size(), 40u);
    }
    if (status == 2) {
        EXPECT_NE(std::string::npos, err.find("usage")) << err;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CommandLine, ::testing::ValuesIn(rows()));

}  // namespace
