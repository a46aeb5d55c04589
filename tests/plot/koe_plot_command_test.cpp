// The koe-plot command: exit status, message and output path for good and bad requests.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "plot_fixture.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps picture bytes unchanged. A file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class KoePlotCommand : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("koe-plot-cmd-" + std::to_string(getpid()));
        song_ = plotfixture::writeSong(dir_);
        plotfixture::writeTone((dir_ / "tone.wav").string(), 440.0, 1.0, 22050);
        std::ofstream(dir_ / "bad.stf") << "not an analysis file";
        mkfifo((dir_ / "pipe.stf").c_str(), 0644);
        mkfifo((dir_ / "pipe.wav").c_str(), 0644);
        fs::create_hard_link(dir_ / "tone.wav", dir_ / "same.png");
        std::ofstream(dir_ / "esc.txt") << "[Tempo]\n120\n[oto.ini]\nvb/oto.ini\n[EventList]\n0=ID#0\n480=EOS\n"
                                        << "[ID#0]\nLength=480\nNote#=60\nLyric=\x1b[2J\x1b]0;x\x07\n";
        std::ofstream(dir_ / "slow.txt") << "[Tempo]\n-5\n[oto.ini]\nvb/oto.ini\n[EventList]\n0=ID#0\n[ID#0]\nLyric=a\n";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs koe-plot with `args` in the fixture directory; returns the exit status (124 when
    // it had not ended after a minute).
    int run(const std::string& args) {
        const std::string cmd = "cd '" + dir_.string() + "' && timeout -k 5 60 '" KOE_BINARY_DIR "/tools/plot/koe-plot' " + args +
                                " >out.txt 2>err.txt";
        const int s = std::system(cmd.c_str());
        err_ = slurp(dir_ / "err.txt");
        return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    }

    fs::path dir_;
    std::string song_;
    std::string err_;
};

// "-": the picture to standard output in the format --format names, a song from standard
// input; "-o -" without --format is a usage error, and no file named "-" is ever made.
TEST_F(KoePlotCommand, StandardStreams) {
    ASSERT_EQ(run("song.txt -o - --format png"), 0) << err_;
    EXPECT_EQ(slurp(dir_ / "out.txt").substr(1, 3), "PNG");
    ASSERT_EQ(run("- -o - --format svg <song.txt"), 0) << err_;
    EXPECT_NE(slurp(dir_ / "out.txt").find("<svg"), std::string::npos);
    EXPECT_EQ(run("song.txt -o -"), 2);
    EXPECT_EQ(err_.rfind("koe-plot: -o - needs --format", 0), 0u) << err_;
    EXPECT_FALSE(fs::exists(dir_ / "-"));
}

TEST_F(KoePlotCommand, WritesPicturesOfSongsAndSamples) {
    ASSERT_EQ(run("song.txt -o song.png --wav tone.wav --width 640"), 0) << err_;
    EXPECT_EQ(slurp(dir_ / "song.png").substr(1, 3), "PNG");
    ASSERT_EQ(run("song.txt -o part.svg --from 2 --to 3.5"), 0) << err_;
    EXPECT_NE(slurp(dir_ / "part.svg").find("<svg"), std::string::npos);
    ASSERT_EQ(run("vb/a.stf --oto vb/oto.ini -o a.PNG"), 0) << err_;
    EXPECT_EQ(slurp(dir_ / "a.PNG").substr(1, 3), "PNG");
    // A spectrogram chunk whose weight is 0 reads as infinite levels: the picture is drawn
    // from the finite values (the F0), its colour bar without a scale.
    std::string zero = slurp(dir_ / "vb" / "a.stf");
    const size_t chunk = zero.find(std::string(stf::kSpectrogramId, 4));
    ASSERT_NE(chunk, std::string::npos);
    zero.replace(chunk + 26, 8, std::string(8, '\0'));  // id, size, shift, frames, fftl, bits: the weight
    std::ofstream(dir_ / "zero.stf", std::ios::binary) << zero;
    ASSERT_EQ(run("zero.stf -o zero.png"), 0) << err_;
    EXPECT_EQ(slurp(dir_ / "zero.png").substr(1, 3), "PNG");
    // A lyric's control bytes reach standard error escaped.
    ASSERT_EQ(run("esc.txt -o esc.png"), 0) << err_;
    EXPECT_NE(err_.find("\\x1b[2J\\x1b]0;x\\x07"), std::string::npos) << err_;
    EXPECT_EQ(err_.find('\x1b'), std::string::npos) << err_;
    // No temporary is left in the directory.
    for (const auto& e : fs::directory_iterator(dir_)) {
        EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
    }
}

TEST_F(KoePlotCommand, BadRequestsExitWithAMessageAndLeaveNoPicture) {
    struct Case {
        const char* args;
        int status;
        const char* message;  // part of standard error
    } cases[] = {
        {"song.txt -o out.png --width 199", 2, "--width 199"},
        {"song.txt -o out.png --width 20001", 2, "--width 20001"},
        {"song.txt -o out.jpg", 2, "unknown picture format"},
        {"song.txt -o out", 2, "unknown picture format"},
        {"song.txt -o out.png --from 3 --to 99", 2, "outside the song"},
        {"song.txt -o out.png --from -1", 2, "outside the song"},
        {"song.txt -o out.png --from 2 --to 2", 2, "outside the song"},
        {"song.txt -o out.png --from nan", 2, "outside the song"},
        // Ranges within one frame: their time ticks used never to end.
        {"song.txt -o out.png --from 1 --to 1.000000000000001", 2, "shorter than one frame"},
        {"song.txt -o out.png --from 0 --to 1e-15", 2, "shorter than one frame"},
        {"song.txt -o out.png --from 0 --to 1e-300", 2, "shorter than one frame"},
        {"vb/a.stf -o out.png --wav tone.wav", 2, "apply to songs"},
        {"song.txt -o out.png --oto vb/oto.ini", 2, "applies to analysis files"},
        {"song.txt", 2, "koe-plot: "},
        {"song.txt -o out.png --no-such-option", 2, "koe-plot: "},
        // The messages koe and its analysis reader give.
        {"missing.txt -o out.png", 1, "missing.txt\u306e\u8aad\u307f\u8fbc\u307f\u306b\u5931\u6557\u3057\u307e\u3057\u305f"},
        {"slow.txt -o out.png", 1, "\u30c6\u30f3\u30dd\u306e\u5024\u304c\u6b63\u3057\u304f\u3042\u308a\u307e\u305b\u3093"},
        {"bad.stf -o out.png", 1, "koe-plot: bad.stf: not an analysis file"},
        {"missing.stf -o out.png", 1, "koe-plot: cannot open missing.stf"},
        {"song.txt -o out.png --wav missing.wav", 1, "cannot read missing.wav"},
        {"vb/a.stf -o out.png --oto missing.ini", 1, "cannot read missing.ini"},
        {"song.txt -o no/such/dir/out.png", 1, "cannot write no/such/dir/out.png"},
        // Pipes would block: refused. An output that is an input (here through a hard link).
        {"pipe.stf -o out.png", 1, "koe-plot: cannot read pipe.stf: not a regular file (a pipe)"},
        {"song.txt -o out.png --wav pipe.wav", 1, "koe-plot: cannot read pipe.wav: not a regular file (a pipe)"},
        {"song.txt -o same.png --wav tone.wav", 1, "koe-plot: cannot write same.png: it is also an input of this run"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.args), c.status) << c.args << "\n" << err_;
        EXPECT_NE(err_.find(c.message), std::string::npos) << c.args << "\n" << err_;
        EXPECT_EQ(err_.rfind("koe-plot: ", 0), 0u) << c.args << "\n" << err_;
        EXPECT_FALSE(fs::exists(dir_ / "out.png")) << c.args;
    }
    // A picture already at the path survives a failed run unchanged.
    std::ofstream(dir_ / "keep.png") << "earlier";
    EXPECT_EQ(run("song.txt -o keep.png --wav missing.wav"), 1);
    EXPECT_EQ(slurp(dir_ / "keep.png"), "earlier");
}

TEST_F(KoePlotCommand, HelpAndVersionExitZero) {
    EXPECT_EQ(run("--help"), 0);
    EXPECT_EQ(run("--version"), 0);
    // Each run overwrites out.txt, so this looks at what --version printed, not at the help.
    EXPECT_NE(slurp(dir_ / "out.txt").find("koe-plot"), std::string::npos);
}

}  // namespace
