// Replacing a file in one step: what open() refuses, where links lead, what the new file
// inherits, paths beyond PATH_MAX, and removal of the temporary on signals and exit().
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "signal/atomic_file.h"

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

bool put(int fd, const std::string& text) {
    return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

class AtomicFileTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "koe-atomic-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Every name under the directory, relative to it (links not followed).
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir_))
            names.push_back(e.path().lexically_relative(dir_).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

TEST_F(AtomicFileTest, TargetChangesOnlyAtCommit) {
    const fs::path out = dir_ / "out.wav";
    writeText(out, "old");
    {
        AtomicFile f;
        ASSERT_TRUE(f.open(out.string()));
        EXPECT_EQ(listing().size(), 2u);  // the temporary is there from the start
        ASSERT_TRUE(put(f.fd(), "new contents"));
        EXPECT_EQ(readText(out), "old");
        ASSERT_TRUE(f.commit());
        EXPECT_FALSE(f.isOpen());
    }
    EXPECT_EQ(readText(out), "new contents");
    EXPECT_EQ(listing(), std::vector<std::string>{"out.wav"});

    // Abandoned, or destroyed uncommitted: the target stays, the temporary goes.
    {
        AtomicFile f;
        ASSERT_TRUE(f.open(out.string()));
        ASSERT_TRUE(put(f.fd(), "lost"));
        f.abandon();
        AtomicFile g;
        ASSERT_TRUE(g.open(out.string()));
        ASSERT_TRUE(put(g.fd(), "lost too"));
    }
    EXPECT_EQ(readText(out), "new contents");
    EXPECT_EQ(listing(), std::vector<std::string>{"out.wav"});
}

// Places that cannot take a file are refused at open(), leaving everything as it was.
TEST_F(AtomicFileTest, RefusedTargets) {
    fs::create_directory(dir_ / "folder");
    fs::create_directory_symlink("folder", dir_ / "to-folder");
    fs::create_symlink("missing/x.wav", dir_ / "into-missing");
    fs::create_symlink("loop-b", dir_ / "loop-a");
    fs::create_symlink("loop-a", dir_ / "loop-b");
    fs::create_symlink("folder/", dir_ / "slash");
    const std::vector<std::string> before = listing();
    struct Case {
        const char* path;
        int error;
    };
    const Case cases[] = {
        {"folder", EISDIR},        {"to-folder", EISDIR}, {"folder/", EISDIR},      {"folder/..", EISDIR},
        {"missing/out.wav", ENOENT}, {"into-missing", ENOENT}, {"loop-a", ELOOP}, {"slash", EISDIR},
        {"out.wav/x", ENOENT},
    };
    for (const Case& c : cases) {
        AtomicFile f;
        EXPECT_FALSE(f.open((dir_ / c.path).string())) << c.path;
        EXPECT_EQ(f.error(), c.error) << c.path;
        EXPECT_EQ(f.fd(), -1);
        EXPECT_FALSE(f.commit());
    }
    AtomicFile empty;
    EXPECT_FALSE(empty.open(""));
    EXPECT_EQ(listing(), before);
    EXPECT_TRUE(fs::is_symlink(dir_ / "to-folder"));
}

// A link is followed to where it points, dangling or not; the link itself stays.
TEST_F(AtomicFileTest, LinksLeadToTheFileTheyName) {
    fs::create_directories(dir_ / "a" / "b");
    fs::create_symlink("b/new.wav", dir_ / "a" / "dangling");  // relative to the link's folder
    fs::create_symlink("a/dangling", dir_ / "chain");
    AtomicFile f;
    ASSERT_TRUE(f.open((dir_ / "chain").string()));
    ASSERT_TRUE(put(f.fd(), "through two links"));
    ASSERT_TRUE(f.commit());
    EXPECT_EQ(readText(dir_ / "a" / "b" / "new.wav"), "through two links");
    EXPECT_TRUE(fs::is_symlink(dir_ / "chain"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "a" / "dangling"));

    // An absolute link to an existing file: that file is replaced.
    fs::create_symlink(dir_ / "a" / "b" / "new.wav", dir_ / "absolute");
    ASSERT_TRUE(f.open((dir_ / "absolute").string()));
    ASSERT_TRUE(put(f.fd(), "again"));
    ASSERT_TRUE(f.commit());
    EXPECT_EQ(readText(dir_ / "a" / "b" / "new.wav"), "again");
    EXPECT_EQ(listing(), (std::vector<std::string>{"a", "a/b", "a/b/new.wav", "a/dangling", "absolute", "chain"}));
}

// The new file keeps the replaced file's mode (and, as the superuser, its owner and group);
// a hard link to the old file keeps the old contents.
TEST_F(AtomicFileTest, ReplacedFileKeepsModeAndOwner) {
    const fs::path out = dir_ / "out.wav";
    writeText(out, "old");
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(link(out.c_str(), (dir_ / "hard").c_str()), 0);

    AtomicFile f;
    ASSERT_TRUE(f.open(out.string()));
    struct stat tmp;
    ASSERT_EQ(fstat(f.fd(), &tmp), 0);
    EXPECT_EQ(tmp.st_mode & 0077 & ~0640, 0u) << "the temporary is never more open than the file";
    ASSERT_TRUE(put(f.fd(), "new"));
    ASSERT_TRUE(f.commit());
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    EXPECT_EQ(readText(dir_ / "hard"), "old");
    EXPECT_EQ(readText(out), "new");

    // A new file gets 0666 less the umask.
    const mode_t mask = umask(022);
    ASSERT_TRUE(f.open((dir_ / "fresh.wav").string()));
    ASSERT_TRUE(f.commit());
    umask(mask);
    ASSERT_EQ(stat((dir_ / "fresh.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A path far beyond PATH_MAX through real directories, made and checked one level at a time.
TEST_F(AtomicFileTest, PathsLongerThanPathMax) {
    const std::string part(240, 'd');
    std::vector<int> fds = {open(dir_.c_str(), O_DIRECTORY | O_RDONLY)};
    std::string path = dir_.string();
    while (path.size() <= PATH_MAX + 200) {
        ASSERT_EQ(mkdirat(fds.back(), part.c_str(), 0755), 0);
        fds.push_back(openat(fds.back(), part.c_str(), O_DIRECTORY | O_RDONLY));
        ASSERT_GE(fds.back(), 0);
        path += "/" + part;
    }
    const std::string name(250, 'n');
    path += "/" + name;
    ASSERT_GT(path.size(), static_cast<size_t>(PATH_MAX));
    AtomicFile f;
    ASSERT_TRUE(f.open(path)) << std::strerror(f.error());
    ASSERT_TRUE(put(f.fd(), "deep"));
    ASSERT_TRUE(f.commit());

    const int file = openat(fds.back(), name.c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    char got[8] = {};
    EXPECT_EQ(read(file, got, sizeof got), 4);
    EXPECT_EQ(std::string(got), "deep");
    close(file);
    // Only the file is in the deepest folder; then take the tree down from the bottom.
    EXPECT_EQ(unlinkat(fds.back(), name.c_str(), 0), 0);
    for (size_t i = fds.size() - 1; i > 0; --i) {
        close(fds[i]);
        EXPECT_EQ(unlinkat(fds[i - 1], part.c_str(), AT_REMOVEDIR), 0);
    }
    close(fds[0]);
}

// A child opens the file, writes part of it and is stopped by `how`; returns its wait status.
int statusOfChildThat(const fs::path& out, void (*how)()) {
    const pid_t pid = fork();
    if (pid == 0) {
        AtomicFile f;
        if (!f.open(out.string()) || !put(f.fd(), "half of a file")) _exit(100);
        how();
        _exit(101);  // not reached by the fatal cases
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST_F(AtomicFileTest, SignalsAndExitRemoveTheTemporary) {
    const fs::path out = dir_ / "out.wav";
    writeText(out, "earlier");
    struct Case {
        int sig;
        void (*how)();
    };
    const Case cases[] = {
        {SIGINT, [] { raise(SIGINT); }},
        {SIGTERM, [] { raise(SIGTERM); }},
        {SIGHUP, [] { raise(SIGHUP); }},
        {SIGXFSZ, [] { raise(SIGXFSZ); }},
    };
    for (const Case& c : cases) {
        const int status = statusOfChildThat(out, c.how);
        ASSERT_TRUE(WIFSIGNALED(status)) << strsignal(c.sig) << ": status " << status;
        EXPECT_EQ(WTERMSIG(status), c.sig);
        EXPECT_EQ(listing(), std::vector<std::string>{"out.wav"}) << strsignal(c.sig);
        EXPECT_EQ(readText(out), "earlier");
    }
    // exit() (the engine's failed allocation calls it) removes it too.
    int status = statusOfChildThat(out, [] { std::exit(7); });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(listing(), std::vector<std::string>{"out.wav"});

    // A signal the process ignores before the file is opened stays ignored.
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGHUP, SIG_IGN);
        AtomicFile f;
        if (!f.open(out.string()) || !put(f.fd(), "finished")) _exit(100);
        raise(SIGHUP);
        _exit(f.commit() ? 0 : 102);
    }
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readText(out), "finished");
    EXPECT_EQ(listing(), std::vector<std::string>{"out.wav"});
}

}  // namespace
