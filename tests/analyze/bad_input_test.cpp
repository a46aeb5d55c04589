// koe-analyze on bad and hostile input, one row per case: names that would leave the
// output directory, links planted at the outputs, several runs into one directory at
// once, runs ended by a signal. Each row checks the exit status, the message and exactly
// which files the output directory holds afterwards, and that a file outside it is intact.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "analyze/synthetic_voice.h"
#include "wave_files.h"

using namespace analysis;
using analyze_test::ScratchDir;
namespace fs = std::filesystem;

extern char** environ;

namespace {

const std::string kAnalyze = std::string(KOE_BINARY_DIR) + "/tools/analyze/koe-analyze";
const std::string kVictimText = "must stay as it is";

std::vector<double> vowel(double ms) {
    VoiceDescription voiceDescription;
    voiceDescription.segments = {{VoiceSegment::Kind::Voiced, ms, 220.0, 220.0, 0.0, 5.5}};
    return makeSyntheticVoice(voiceDescription).samples;
}

// Files of a directory (relative paths, links included); temporaries show up here too.
std::set<std::string> listing(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec)) names.insert(e.path().lexically_relative(dir).string());
    return names;
}

struct Layout {
    std::string bank, out, victim;  // the voicebank, the output directory, a file outside both
};

struct Row {
    const char* name;
    std::string table;                          // bank/oto.ini
    std::vector<std::string> recordings;        // bank/NAME.wav, a 300 ms vowel each
    std::function<void(const Layout&)> extra;   // further set-up
    bool toOutputDir = true;                    // -o OUT (else the bank itself)
    int runs = 1;                               // started at once
    int status = 0;                             // every run's
    std::string message;                        // in every run's standard error
    std::set<std::string> outputs;              // what OUT (or the bank) holds afterwards
    std::set<std::string> regular = {};         // of those, regular files (not links)
    bool victimKept = true;                     // the file outside is untouched
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::vector<Row> rows() {
    const auto link = [](const std::string& target, const std::string& at) { fs::create_symlink(target, at); };
    std::vector<Row> r;
    r.push_back({"RecordingNameWithASlash", "sub/a.wav=a,0\r\na.wav=a,0\r\n", {"a"},
                 [](const Layout& l) {
                     fs::create_directories(l.bank + "/sub");
                     fs::copy_file(l.bank + "/a.wav", l.bank + "/sub/a.wav");
                 },
                 true, 1, 1, "oto.ini: line 1: recording name refused: the name holds a \"/\"", {"oto.ini", "a.stf"}});
    r.push_back({"RecordingNameWithANulByte", std::string("a\0b.wav=x,0\r\na.wav=a,0\r\n", 22), {"a"}, nullptr, true, 1,
                 1, "oto.ini: line 1: recording name refused: the name holds a NUL byte", {"oto.ini", "a.stf"}});
    // The alias would name ../../victim.stf, beside the victim outside the output.
    r.push_back({"AliasWithDotDotComponents", "aiu.wav=../../victim,0,0,-100\r\naiu.wav=i,100,0,-100\r\n", {"aiu"},
                 nullptr, true, 1, 1, "oto.ini: line 1: alias refused: the name holds a \".\" or \"..\" path component",
                 {"oto.ini", "i.stf"}});
    r.push_back({"AliasThatIsDotDot", "aiu.wav=..,0,0,-100\r\naiu.wav=i,100,0,-100\r\n", {"aiu"}, nullptr, true, 1, 1,
                 "oto.ini: line 1: alias refused: the name holds a \".\" or \"..\" path component", {"oto.ini", "i.stf"}});
    r.push_back({"AliasWithADot", "aiu.wav=a.b,0,0,-100\r\naiu.wav=i,100,0,-100\r\n", {"aiu"}, nullptr, true, 1, 1,
                 "oto.ini: line 1: alias refused: it holds a \".\" or \",\"", {"oto.ini", "i.stf"}});
    r.push_back({"SegmentBeyondTheRecording", "aiu.wav=a,0,0,-100\r\naiu.wav=i,5000,0,0\r\n", {"aiu"}, nullptr, true,
                 1, 1, "line 2 (i): the segment of offset 5000 ms and blank 0 ms is empty", {"oto.ini", "a.stf"}});
    r.push_back({"SeveralSyllablesWithoutAnOutputDirectory", "aiu.wav=a,0,0,-100\r\naiu.wav=i,100,0,-100\r\n", {"aiu"},
                 nullptr, false, 1, 1, "give an output directory (-o)", {"oto.ini", "aiu.wav"}});
    // Links at the temporary names earlier versions used are left alone, never written
    // through: the temporaries get fresh names.
    r.push_back({"LinksPlantedAtTemporaryNames", "a.wav=a,0\r\n", {"a"},
                 [link](const Layout& l) {
                     fs::create_directories(l.out);
                     for (const char* name : {"oto.ini.tmp", "a.stf.tmp"}) link(l.victim, l.out + "/" + name);
                 },
                 true, 1, 0, "", {"oto.ini", "a.stf", "oto.ini.tmp", "a.stf.tmp"}, {"oto.ini", "a.stf"}});
    // A link at an output itself is followed, as a shell's redirection does: the file it
    // names is replaced and the link stays.
    Row followed{"LinkAtAnOutputIsFollowed", "a.wav=a,0\r\n", {"a"},
                 [link](const Layout& l) {
                     fs::create_directories(l.out);
                     link(l.victim, l.out + "/a.stf");
                 },
                 true, 1, 0, "", {"oto.ini", "a.stf"}, {"oto.ini"}};
    followed.victimKept = false;
    r.push_back(followed);
    r.push_back({"LinkPlantedAtAnOutputWithSkipExisting", "a.wav=a,0\r\ni.wav=i,0\r\n", {"a", "i"},
                 [link](const Layout& l) {
                     fs::create_directories(l.out);
                     link(l.victim, l.out + "/a.stf");
                 },
                 true, 1, 0, "", {"oto.ini", "a.stf", "i.stf"}, {"oto.ini", "i.stf"}});
    // Recordings refused before anything is read or allocated: a pipe would block, a rate
    // of 1 Hz is beyond the resampler, and a header of 2^30 samples (a sparse file) would
    // need hundreds of gigabytes.
    r.push_back({"RecordingIsAPipe", "a.wav=a,0\r\nb.wav=b,0\r\n", {"a"},
                 [](const Layout& l) { ASSERT_EQ(mkfifo((l.bank + "/b.wav").c_str(), 0644), 0); }, true, 1, 1,
                 "b.wav: cannot read the recording: not a regular file (a pipe)", {"oto.ini", "a.stf"}});
    r.push_back({"RecordingAtOneHertz", "a.wav=a,0\r\nb.wav=b,0\r\n", {"a"},
                 [](const Layout& l) {
                     ASSERT_TRUE(analyze_test::writeWave(l.bank + "/b.wav", std::vector<double>(2000, 0.5), 1, 1));
                 },
                 true, 1, 1, "its sampling rate of 1 Hz cannot be converted to 44100 Hz (173 .. 11289600 Hz can)",
                 {"oto.ini", "a.stf"}});
    r.push_back({"RecordingTooLongForMemory", "a.wav=a,0\r\nb.wav=b,0\r\n", {"a"},
                 [](const Layout& l) {
                     const std::string path = l.bank + "/b.wav";
                     ASSERT_TRUE(analyze_test::writeWave(path, std::vector<double>(100, 0.5), 1, 44100));
                     // The data chunk's size (its last field before the samples) made 2^31 bytes.
                     const int fd = open(path.c_str(), O_RDWR);
                     ASSERT_GE(fd, 0);
                     const uint32_t riff = 0x80000024u, data = 0x80000000u;
                     ASSERT_EQ(pwrite(fd, &riff, 4, 4), 4);
                     ASSERT_EQ(pwrite(fd, &data, 4, 40), 4);
                     ASSERT_EQ(ftruncate(fd, off_t{44} + data), 0);
                     close(fd);
                 },
                 true, 1, 1, "b.wav: the recording of 24348 s is too long to analyse: it needs about ",
                 {"oto.ini", "a.stf"}});
    r.push_back({"FourRunsIntoOneDirectoryAtOnce", "a.wav=a,0\r\ni.wav=i,0\r\nu.wav=u,0\r\n", {"a", "i", "u"}, nullptr,
                 true, 4, 0, "", {"oto.ini", "a.stf", "i.stf", "u.stf"}, {"oto.ini", "a.stf", "i.stf", "u.stf"}});
    r.push_back({"FourRunsCuttingSyllablesAtOnce", "aiu.wav=a,0,0,-100\r\naiu.wav=i,100,0,-100\r\n", {"aiu"}, nullptr,
                 true, 4, 0, "", {"oto.ini", "a.stf", "i.stf"}, {"oto.ini", "a.stf", "i.stf"}});
    return r;
}

// Starts koe-analyze with `args`, standard output and error to files; `bounded`: under
// `timeout`, so that a run that would wait for ever fails instead.
pid_t start(const std::vector<std::string>& args, const std::string& errPath, bool bounded = false) {
    std::vector<std::string> all = {kAnalyze};
    if (bounded) all.insert(all.begin(), {"/usr/bin/timeout", "-k", "5", "300"});
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int waitStatus(pid_t pid) {
    int w = 0;
    if (waitpid(pid, &w, 0) != pid) return -1000;
    return WIFEXITED(w) ? WEXITSTATUS(w) : WIFSIGNALED(w) ? -WTERMSIG(w) : -1000;
}

class AnalyzeBadInput : public testing::TestWithParam<Row> {};

TEST_P(AnalyzeBadInput, StatusMessageAndOutputs) {
    const Row& row = GetParam();
    ScratchDir scratch("analyze_bad");
    const Layout l{scratch.file("bank"), scratch.file("out"), scratch.file("victim.stf")};
    fs::create_directories(l.bank);
    analyze_test::writeText(l.victim, kVictimText);
    analyze_test::writeText(l.bank + "/oto.ini", row.table);
    for (const std::string& name : row.recordings)
        ASSERT_TRUE(analyze_test::writeWave(l.bank + "/" + name + ".wav", vowel(name.size() > 1 ? 600 : 300), 1, 44100));
    if (row.extra) row.extra(l);

    std::vector<std::string> args = {"-q"};
    if (row.toOutputDir) args.insert(args.end(), {"-o", l.out});
    if (std::string(row.name).find("SkipExisting") != std::string::npos) args.push_back("--skip-existing");
    args.push_back(l.bank);
    std::vector<pid_t> pids;
    for (int k = 0; k < row.runs; ++k) pids.push_back(start(args, scratch.file("err" + std::to_string(k)), true));
    for (int k = 0; k < row.runs; ++k) {
        SCOPED_TRACE(k);
        ASSERT_GT(pids[k], 0);
        EXPECT_EQ(waitStatus(pids[k]), row.status);
        const std::string err = analyze_test::readText(scratch.file("err" + std::to_string(k)));
        if (!row.message.empty()) {
            EXPECT_NE(err.find(row.message), std::string::npos) << err;
        }
        if (row.status == 0) {
            EXPECT_EQ(err, "");
        }
    }
    const std::string checked = row.toOutputDir ? l.out : l.bank;
    EXPECT_EQ(listing(checked), row.outputs);
    for (const std::string& name : row.regular) EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(checked + "/" + name))) << name;
    if (row.victimKept) {
        EXPECT_EQ(analyze_test::readText(l.victim), kVictimText);
    } else {
        EXPECT_EQ(analyze_test::readText(l.victim).rfind("STRT", 0), 0u);  // now an analysis file
    }
    EXPECT_EQ(listing(scratch.path()).count("victim.stf.stf"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, AnalyzeBadInput, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A run ended by a signal while an analysis is being made leaves no temporary file, and
// ends by that signal.
TEST(AnalyzeInterrupted, NoTemporaryIsLeft) {
    ScratchDir scratch("analyze_signal");
    const std::string bank = scratch.file("bank"), out = scratch.file("out");
    fs::create_directories(bank);
    fs::create_directories(out);
    ASSERT_TRUE(analyze_test::writeWave(bank + "/long.wav", vowel(8000), 1, 44100));
    analyze_test::writeText(bank + "/oto.ini", "long.wav=long,0\r\n");
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        fs::remove(out + "/oto.ini");
        const pid_t pid = start({"-q", "-o", out, bank}, scratch.file("err"));
        ASSERT_GT(pid, 0);
        // Wait for the analysis' temporary to appear, then interrupt.
        bool seen = false;
        for (auto t0 = std::chrono::steady_clock::now(); !seen && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(60);) {
            for (const std::string& name : listing(out)) seen = seen || name.rfind("long.stf.tmp.", 0) == 0;
            if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        ASSERT_TRUE(seen) << "no temporary appeared";
        kill(pid, sig);
        EXPECT_EQ(waitStatus(pid), -sig);
        EXPECT_EQ(listing(out), std::set<std::string>{"oto.ini"});
    }
}

}  // namespace

namespace {

// --write-oto from the command line: a table, then a proposal beside the existing one;
// its options used wrongly are usage errors that touch nothing.
// Names that would break the table's lines or fields are left out, named with their
// control bytes escaped; the other recordings get their lines.
TEST(AnalyzeWriteOto, LeavesOutNamesThatBreakTheTable) {
    ScratchDir scratch("analyze_write_oto_names");
    const std::string dir = scratch.file("wav");
    fs::create_directories(dir);
    for (const char* name : {"a", "x\ninjected=zz,1,2,3,4,5", "c,d", "e=f", "g\rh"})
        ASSERT_TRUE(analyze_test::writeWave(dir + "/" + name + ".wav", vowel(300), 1, 44100));
    EXPECT_EQ(waitStatus(start({"--write-oto", dir}, scratch.file("err"))), 1);
    const std::string table = analyze_test::readText(dir + "/oto.ini");
    EXPECT_EQ(table.rfind("a.wav=a,", 0), 0u) << table;
    EXPECT_EQ(table.find('\n'), table.size() - 1) << table;
    const std::string err = analyze_test::readText(scratch.file("err"));
    for (const char* shown : {"x\\x0ainjected=zz,1,2,3,4,5.wav", "c,d.wav", "e=f.wav", "g\\x0dh.wav"})
        EXPECT_NE(err.find(std::string(shown) + ": a name with a line break, \",\" or \"=\" cannot be a table entry; "
                                                  "left out\n"),
                  std::string::npos)
            << shown << "\n" << err;
}

// Threads the system refuses (big stacks in a small address space): the analysis goes on
// with fewer, warns, and writes the same bytes.
TEST(AnalyzeThreads, RefusedThreadsChangeNoByte) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit leaves no room for the sanitizer";
#endif
    ScratchDir scratch("analyze_threads");
    const std::string bank = scratch.file("bank");
    fs::create_directories(bank);
    ASSERT_TRUE(analyze_test::writeWave(bank + "/a.wav", vowel(3000), 1, 44100));
    analyze_test::writeText(bank + "/oto.ini", "a.wav=a,0\r\n");
    const std::string run = "cd '" + scratch.path() + "' && export KOE_THREADS=8 && ";
    const std::string few = run + "(ulimit -s 1000000 && ulimit -v 2000000 && '" + kAnalyze + "' -q -o few bank 2>err)";
    ASSERT_EQ(std::system(few.c_str()), 0) << analyze_test::readText(scratch.file("err"));
    ASSERT_EQ(std::system((run + "'" + kAnalyze + "' -q -o all bank").c_str()), 0);
    EXPECT_NE(analyze_test::readText(scratch.file("err")).find("koe-analyze: warning: cannot start more than "),
              std::string::npos);
    EXPECT_EQ(analyze_test::readText(scratch.file("few/a.stf")), analyze_test::readText(scratch.file("all/a.stf")));
    EXPECT_EQ(listing(scratch.file("few")), (std::set<std::string>{"oto.ini", "a.stf"}));
}

TEST(AnalyzeWriteOto, ProposesBesideAnExistingTableAndRefusesMisuse) {
    ScratchDir scratch("analyze_write_oto");
    const std::string dir = scratch.file("wav");
    fs::create_directories(dir);
    ASSERT_TRUE(analyze_test::writeWave(dir + "/a.wav", vowel(300), 1, 44100));
    const struct {
        std::vector<std::string> args;
        int status;
        std::set<std::string> files;
    } steps[] = {
        {{"--force", dir}, 2, {"a.wav"}},
        {{"--write-oto", dir, "-o", scratch.file("out")}, 2, {"a.wav"}},
        {{"--write-oto", dir, dir}, 2, {"a.wav"}},
        {{"--write-oto", dir}, 0, {"a.wav", "oto.ini"}},
        {{"--write-oto", dir}, 0, {"a.wav", "oto.ini", "oto-proposed.ini"}},
        {{"--write-oto", dir, "--force"}, 0, {"a.wav", "oto.ini", "oto-proposed.ini"}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.args[0] + " " + s.args[1]);
        EXPECT_EQ(waitStatus(start(s.args, scratch.file("err"))), s.status) << analyze_test::readText(scratch.file("err"));
        EXPECT_EQ(listing(dir), s.files);
    }
    EXPECT_EQ(analyze_test::readText(dir + "/oto.ini").rfind("a.wav=a,", 0), 0u);
}

}  // namespace
