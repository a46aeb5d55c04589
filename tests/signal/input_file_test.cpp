// The inputs of a run: pipes and devices refused before they are opened, regular files
// remembered so that an output over one of them (under any name) is refused; and control
// bytes escaped in the names messages show.
#include "signal/input_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "signal/atomic_file.h"
#include "signal/file_problem.h"
#include "signal/message_text.h"

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct InputDir : ::testing::Test {
    fs::path dir = fs::temp_directory_path() / ("koe-input-" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const char* name) const { return (dir / name).string(); }
};

TEST_F(InputDir, PipesAndDevicesAreRefusedOtherPathsAdmitted) {
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", path("zero"));
    std::ofstream(path("file")) << "x";
    struct Case {
        std::string path;
        bool admitted;
        std::string problem;  // spReadProblem's words
    } cases[] = {
        {path("pipe"), false, "not a regular file (a pipe)"},
        {path("zero"), false, "not a regular file (a character device)"},
        {"/dev/null", false, "not a regular file (a character device)"},
        {path("file"), true, ""},
        {path("missing"), true, "No such file or directory"},
        {dir.string(), true, "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(spAdmitInput(c.path), c.admitted);
        EXPECT_EQ(spReadProblem(c.path), c.problem);
    }
    EXPECT_TRUE(spIsInputPath(path("file")));
    EXPECT_FALSE(spIsInputPath(path("missing")));
}

// The commit that would replace an input fails and leaves it whole, whichever name the
// output has; a file that is no input is replaced as ever.
TEST_F(InputDir, AnOutputOverAnInputIsRefused) {
    std::ofstream(path("song.txt")) << "the song";
    std::ofstream(path("other.txt")) << "not read";
    fs::create_hard_link(path("song.txt"), path("hard.txt"));
    fs::create_symlink("song.txt", path("soft.txt"));
    ASSERT_TRUE(spAdmitInput(path("song.txt")));
    for (const char* name : {"song.txt", "hard.txt", "soft.txt"}) {
        SCOPED_TRACE(name);
        AtomicFile out;
        ASSERT_TRUE(out.open(path(name)));
        ASSERT_EQ(write(out.fd(), "new", 3), 3);
        EXPECT_FALSE(out.commit());
        EXPECT_EQ(out.error(), kErrorTargetIsInput);
        EXPECT_EQ(atomicFileErrorText(out.error()), "it is also an input of this run");
        EXPECT_EQ(readText(path("song.txt")), "the song");
    }
    AtomicFile out;
    ASSERT_TRUE(out.open(path("other.txt")));
    ASSERT_EQ(write(out.fd(), "new", 3), 3);
    EXPECT_TRUE(out.commit());
    EXPECT_EQ(readText(path("other.txt")), "new");
    // Only regular files: the temporaries are gone.
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().string().find(".tmp."), std::string::npos);
}

TEST(MessageText, ControlBytesAreEscaped) {
    const struct {
        std::string text;
        bool keepLineEnds;
        std::string shown;
    } cases[] = {
        {"\x1b[2Jx", false, "\\x1b[2Jx"},
        {std::string("a\0b\x7f", 4), false, "a\\x00b\\x7f"},
        {"one\ntwo\r\n", false, "one\\x0atwo\\x0d\\x0a"},
        {"one\ntwo\r\n", true, "one\ntwo\\x0d\n"},
        {"\x82\xa0\x95\\x", false, "\x82\xa0\x95\\x"},  // code page 932 and a backslash: as they are
        {"\xe3\x81\x82 plain", false, "\xe3\x81\x82 plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(spEscapeControls(c.text, c.keepLineEnds), c.shown) << c.shown;
}

}  // namespace
