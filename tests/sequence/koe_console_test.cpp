// The console side of a koe run: questions answered over a pipe, one at a time, and the
// message for a sequence file that cannot be read.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "sequence/messages.h"
#include "tests/sequence/scratch_dir.h"

namespace {

// koe run with its standard input and output on pipes, in a directory of the test's.
class KoeProcess {
public:
    KoeProcess(const std::string& workDir, const std::string& sequence) {
        signal(SIGPIPE, SIG_IGN);
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]), close(in[1]), close(out[0]), close(out[1]);
            if (chdir(workDir.c_str()) != 0) _exit(127);
            execl(KOE_BINARY_DIR "/koe", "koe", sequence.c_str(), "out.wav", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        toKoe_ = in[1];
        fromKoe_ = out[0];
    }
    ~KoeProcess() {
        closeInput();
        if (fromKoe_ >= 0) close(fromKoe_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }

    // Reads standard output until it ends with `text` or 10 s pass without new bytes;
    // true when it does. A question that is not flushed before koe waits for its answer
    // never arrives here.
    bool waitFor(const std::string& text) {
        while (!endsWith(text)) {
            pollfd p{fromKoe_, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) return false;
            char buf[4096];
            ssize_t n = read(fromKoe_, buf, sizeof buf);
            if (n <= 0) return false;
            output_.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    // Sends answer lines. koe may have ended already (SIGPIPE is ignored, so that shows as
    // a failed write, which the output checks then explain).
    void answer(const std::string& text) {
        if (write(toKoe_, text.data(), text.size()) < 0) return;
    }
    void closeInput() {
        if (toKoe_ >= 0) close(toKoe_);
        toKoe_ = -1;
    }
    // Closes the input, reads the rest of the output and returns the exit status.
    int finish() {
        closeInput();
        char buf[4096];
        ssize_t n;
        while ((n = read(fromKoe_, buf, sizeof buf)) > 0) output_.append(buf, static_cast<size_t>(n));
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& output() const { return output_; }

private:
    bool endsWith(const std::string& text) const {
        return output_.size() >= text.size() && output_.compare(output_.size() - text.size(), text.size(), text) == 0;
    }
    pid_t pid_ = -1;
    int toKoe_ = -1, fromKoe_ = -1;
    std::string output_;
};

TEST(KoeConsole, AsksForTableThenTempoOneAtATime) {
    ScratchDir dir;
    dir.write("oto.ini", "a.wav=,0,0,0,0,0");
    dir.write("song.txt", "// no table, no tempo, no notes\n");
    KoeProcess koe(dir.path(), "song.txt");
    ASSERT_TRUE(koe.waitFor(msg::kAskTable)) << koe.output();
    koe.answer("oto.ini\n");
    ASSERT_TRUE(koe.waitFor(msg::kAskTempo)) << koe.output();
    koe.answer("120\n");
    EXPECT_EQ(1, koe.finish());
    EXPECT_EQ(std::string(msg::kAskTable) + msg::kAskTempo + msg::kNoNotes + "\n", koe.output());
}

TEST(KoeConsole, FailedAnswersEndTheRun) {
    struct Case {
        const char* answers;
        std::string output;
    } cases[] = {
        {"missing.ini\n", std::string(msg::kAskTable) + msg::kTableLoadFailed + "\n"},
        {"oto.ini\nfast\n", std::string(msg::kAskTable) + msg::kAskTempo + msg::kBadInput + "\n"},
        {"oto.ini\n", std::string(msg::kAskTable) + msg::kAskTempo + msg::kBadInput + "\n"},  // input ends
    };
    ScratchDir dir;
    dir.write("oto.ini", "a.wav=,0,0,0,0,0");
    dir.write("song.txt", "[EventList]\n0=ID#0\n[ID#0]\nLength=480\nLyric=a\n");
    for (const Case& c : cases) {
        KoeProcess koe(dir.path(), "song.txt");
        koe.answer(c.answers);
        EXPECT_EQ(1, koe.finish()) << c.answers;
        EXPECT_EQ(c.output, koe.output()) << c.answers;
    }
}

TEST(KoeConsole, MissingSequenceFile) {
    ScratchDir dir;
    KoeProcess koe(dir.path(), "no such song.txt");
    koe.answer("oto.ini\n120\n");  // never read
    EXPECT_EQ(1, koe.finish());
    EXPECT_EQ(std::string("no such song.txt") + msg::kSequenceOpenFailed + "\n", koe.output());
}

}  // namespace
