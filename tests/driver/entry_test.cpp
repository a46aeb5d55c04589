/*
 * Exercises the koe command line both from outside, as a child process, and from inside, by
 * calling its entry and seed functions directly. The fixture gives each test a fresh directory
 * holding a single sequence file. runKoeBinary forks the built program there and hands back its
 * exit status and output, and entriesOf then shows whether the run left a file behind.
 */
#include "driver/entry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The initial -100 stays when fork or waitpid fails or a signal kills the child. No exit status
// can equal it, so a crash cannot pass as an expected result.
struct RunResult {
    int status = -100;
    std::string out, err;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the built program in `workDir` with the given arguments and standard input from
// /dev/null; its standard output and error are collected outside workDir.
RunResult runKoeBinary(const fs::path& workDir, const std::vector<std::string>& args) {
    // Siblings of workDir, named after it, so the captures do not show up when a test lists the
    // directory.
    const fs::path outFile = workDir.parent_path() / (workDir.filename().string() + ".stdout");
    const fs::path errFile = workDir.parent_path() / (workDir.filename().string() + ".stderr");
    const std::string binary = KOE_BINARY_DIR "/koe";
    // execv wants a null-terminated array of mutable pointers. They borrow from binary and args,
    // which must stay alive until the child has called execv.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        // The codes 120 to 122 keep setup failures apart from the 0, 1 and 2 the tests expect.
        // _exit skips the stdio buffers inherited from the parent, which exit would flush a second
        // time.
        if (chdir(workDir.c_str()) != 0) _exit(120);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(121);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(binary.c_str(), argv.data());
        _exit(122);
    }
    RunResult r;
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    // Read only after waitpid, when the child has finished writing.
    r.out = slurp(outFile);
    r.err = slurp(errFile);
    fs::remove(outFile);
    fs::remove(errFile);
    return r;
}

std::vector<std::string> entriesOf(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory iteration order is unspecified, so sorting makes the comparison repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

class KoeCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests running in parallel out of each other's directories.
        dir_ = fs::temp_directory_path() /
               ("koe_entry_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run with the same process id may have left.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // A sequence file that would make the reader ask questions if it were opened.
        std::ofstream(dir_ / "song.txt") << "[EventList]\n0=ID#0000\n";
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(KoeCommand, BadArgumentsPrintTheUsageLineAndTouchNothing) {
    // An empty string counts as a bad argument even when the number of arguments is right.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"song.txt"},
        {"song.txt", "out.wav", "extra"},
        {"", "out.wav"},
        {"song.txt", ""},
        {"", ""},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::Message() << args.size() << " arguments");
        const RunResult r = runKoeBinary(dir_, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "usage: koe SEQUENCE.txt OUTPUT.wav\n");
        EXPECT_EQ(entriesOf(dir_), std::vector<std::string>{"song.txt"});
    }
}

TEST_F(KoeCommand, HelpAndVersionPrintToStandardOutputAndExitZero) {
    const RunResult help = runKoeBinary(dir_, {"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match only at the start, so this is a prefix test and further help
    // text may follow.
    EXPECT_EQ(help.out.rfind("usage: koe SEQUENCE.txt OUTPUT.wav\n", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    const RunResult version = runKoeBinary(dir_, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("koe ", 0), 0u) << version.out;
    EXPECT_EQ(version.err, "");
    // Two arguments are always a render, even when they look like options.
    const RunResult render = runKoeBinary(dir_, {"--help", "out.wav"});
    // Status 1, not 2: the arguments are accepted, but the directory has no sequence file called
    // --help.
    EXPECT_EQ(render.status, 1);
    EXPECT_EQ(entriesOf(dir_), std::vector<std::string>{"song.txt"});
}

TEST_F(KoeCommand, FailedReadingExitsOneWithoutOutput) {
    const RunResult r = runKoeBinary(dir_, {"missing.txt", "out.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(entriesOf(dir_), std::vector<std::string>{"song.txt"});
}

TEST(RunKoe, WrongArgumentCountReturnsTwo) {
    char name[] = "koe";
    char a[] = "song.txt";
    char* argv[] = {name, a, nullptr};
    // argv still holds song.txt here, yet argc is 1.
    EXPECT_EQ(runKoe(1, argv), kExitBadArguments);
    EXPECT_EQ(runKoe(2, argv), kExitBadArguments);
}

TEST(Seed, ParsesWholeDecimalIntegersInThirtyTwoBits) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t seed;
    };
    // Accepted values run from -2147483648 to 4294967295, and negative ones wrap modulo 2^32, so
    // -1 gives 4294967295.
    const Case cases[] = {
        {"0", true, 0u},
        {"42", true, 42u},
        {"+42", true, 42u},
        {"007", true, 7u},
        {"4294967295", true, 4294967295u},
        {"-1", true, 4294967295u},
        {"-2147483648", true, 2147483648u},
        {"4294967296", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999999", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"+", false, 0},
        {" 42", false, 0},
        {"42 ", false, 0},
        {"42x", false, 0},
        {"0x10", false, 0},
        {"1e3", false, 0},
        {"--1", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A marker value: a failed parse must leave the output as it was.
        uint32_t seed = 12345u;
        EXPECT_EQ(parseSeed(c.text, &seed), c.ok);
        EXPECT_EQ(seed, c.ok ? c.seed : 12345u);
    }
    uint32_t seed = 1;
    EXPECT_FALSE(parseSeed(nullptr, &seed));
}

TEST(Seed, EnvironmentValueOrProcessId) {
    const char* saved = std::getenv("KOE_SEED");
    // Copied because setenv may invalidate the pointer getenv returned.
    const std::string savedValue = saved ? saved : "";
    setenv("KOE_SEED", "31337", 1);
    EXPECT_EQ(seedFromEnvironment(), 31337u);
    // Trailing text rejects the whole value, which then falls back to the process id just as an
    // unset variable does.
    setenv("KOE_SEED", "31337abc", 1);
    EXPECT_EQ(seedFromEnvironment(), static_cast<uint32_t>(getpid()));
    unsetenv("KOE_SEED");
    EXPECT_EQ(seedFromEnvironment(), static_cast<uint32_t>(getpid()));
    // If the variable was unset at the start, the unsetenv above has already restored that state.
    if (saved) setenv("KOE_SEED", savedValue.c_str(), 1);
}

}  // namespace
