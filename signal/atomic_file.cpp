#include "signal/atomic_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "signal/input_file.h"

namespace {

// Links followed before giving up, as the kernel does for one path.
constexpr int kMaxLinks = 40;
// Temporaries open at once in a process (a table the signal handler can walk).
constexpr int kSlots = 64;
// Random characters in a temporary's name and attempts to find a free one.
constexpr int kRandomChars = 6;
constexpr int kAttempts = 100;
constexpr const char kSuffix[] = ".tmp.";
constexpr const char kShortPrefix[] = ".koe.";
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

// One open temporary, for removal from a signal handler or at exit. `dirFd` and `name` are
// written only while `state` is not kLive, and read only after seeing kLive.
constexpr int kFree = 0, kClaimed = 1, kLive = 2;
struct Slot {
    std::atomic<int> state{kFree};
    int dirFd = -1;
    char name[NAME_MAX + 1] = {};
};
Slot gSlots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

// Async-signal-safe: only atomics and unlinkat.
void removeLiveTemporaries() {
    for (Slot& s : gSlots) {
        if (s.state.load(std::memory_order_acquire) == kLive) unlinkat(s.dirFd, s.name, 0);
    }
}

extern "C" void onFatalSignal(int sig) {
    const int saved = errno;
    removeLiveTemporaries();
    // The default action follows once the handler returns and the signal is unblocked.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
    errno = saved;
}

extern "C" void onExit() { removeLiveTemporaries(); }

// Installs the handler for every signal still at its default disposition, and the exit
// hook once.
void installHandlers() {
    static std::mutex m;
    static bool atExitInstalled = false;
    std::lock_guard<std::mutex> lock(m);
    if (!atExitInstalled) atExitInstalled = std::atexit(onExit) == 0;
    for (int sig : kSignals) {
        struct sigaction cur;
        if (sigaction(sig, nullptr, &cur) != 0) continue;
        if ((cur.sa_flags & SA_SIGINFO) != 0 || cur.sa_handler != SIG_DFL) continue;
        struct sigaction act;
        std::memset(&act, 0, sizeof act);
        act.sa_handler = onFatalSignal;
        sigemptyset(&act.sa_mask);
        for (int other : kSignals) sigaddset(&act.sa_mask, other);
        sigaction(sig, &act, nullptr);
    }
}

// Blocks the four signals in this thread for its lifetime, so that a temporary is never
// created without being in the table, nor left in it after its removal or rename.
class SignalBlock {
public:
    SignalBlock() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kSignals) sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t old_;
};

int claimSlot() {
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (gSlots[i].state.compare_exchange_strong(expected, kClaimed)) return i;
    }
    return -1;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Splits a path into its directory part (up to and including the last '/'; empty for
// none) and its last component.
void splitPath(const std::string& path, std::string* dir, std::string* name) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
        dir->clear();
        *name = path;
    } else {
        *dir = path.substr(0, slash + 1);
        *name = path.substr(slash + 1);
    }
}

// Opens directory `dir` (empty: `base` itself) relative to `base` (AT_FDCWD for the working
// directory), one component at a time so that no call sees more than one name. Returns
// a descriptor, or -1 with errno set.
int openDirectory(int base, const std::string& dir) {
    const bool absolute = !dir.empty() && dir[0] == '/';
    int fd = absolute ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                      : (base == AT_FDCWD ? ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                          : fcntl(base, F_DUPFD_CLOEXEC, 0));
    std::string::size_type at = 0;
    while (fd >= 0 && at < dir.size()) {
        std::string::size_type end = dir.find('/', at);
        if (end == std::string::npos) end = dir.size();
        const std::string part = dir.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        const int next = openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fd = next;
    }
    return fd;
}

// A name for a temporary beside `name`: "<name>.tmp.XXXXXX", or ".koe.XXXXXX" when short.
std::string temporaryName(const std::string& name, bool shortName) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[kRandomChars];
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        // No entropy yet: the clock and the process id are enough with O_EXCL and retries.
        struct timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        unsigned long v = static_cast<unsigned long>(t.tv_nsec) * 2654435761u ^
                          static_cast<unsigned long>(getpid()) ^ static_cast<unsigned long>(t.tv_sec);
        for (unsigned char& c : random) {
            c = static_cast<unsigned char>(v);
            v = v * 6364136223846793005u + 1442695040888963407u;
            c ^= static_cast<unsigned char>(v >> 33);
        }
    }
    std::string out = shortName ? std::string(kShortPrefix) : name + kSuffix;
    for (unsigned char c : random) out += kAlphabet[c % (sizeof kAlphabet - 1)];
    return out;
}

// Copies everything from `from` (read from its start) to `to`; false with errno set.
bool copyAll(int from, int to) {
    if (lseek(from, 0, SEEK_SET) != 0) return false;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(to, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return false;
            if (put == 0) {
                errno = EIO;
                return false;
            }
            done += put;
        }
    }
}

// An anonymous temporary file (gone when closed), for contents bound for a device.
int anonymousFile() {
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || dir[0] == '\0') dir = "/tmp";
    int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::FILE* f = std::tmpfile();
    if (f == nullptr) return -1;
    fd = fcntl(fileno(f), F_DUPFD_CLOEXEC, 0);
    std::fclose(f);
    return fd;
}

}  // namespace

AtomicFile::~AtomicFile() { abandon(); }

bool AtomicFile::fail(int error) {
    error_ = error;
    abandon();
    errno = error;
    return false;
}

void AtomicFile::close() {
    if (slot_ >= 0) gSlots[slot_].state.store(kFree, std::memory_order_release);
    slot_ = -1;
    closeFd(fd_);
    closeFd(targetFd_);
    closeFd(dirFd_);
    tmpName_.clear();
}

void AtomicFile::abandon() {
    SignalBlock block;
    if (fd_ >= 0 && !tmpName_.empty()) unlinkat(dirFd_, tmpName_.c_str(), 0);
    close();
}

bool AtomicFile::open(const std::string& path) {
    abandon();
    path_ = path;
    error_ = 0;
    if (path.empty()) return fail(ENOENT);
    std::string dir, name;
    splitPath(path, &dir, &name);
    dirFd_ = openDirectory(AT_FDCWD, dir);
    if (dirFd_ < 0) return fail(errno);

    // Follow links to the place they name; find what is there.
    bool exists = false;
    struct stat st;
    for (int links = 0;; ++links) {
        if (name.empty() || name == "." || name == "..") return fail(EISDIR);
        if (fstatat(dirFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return fail(errno);
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            break;
        }
        // What the link leads to, when it leads anywhere. A link to something that is
        // neither file nor directory (a magic link to a pipe, say) is written through.
        struct stat end;
        if (fstatat(dirFd_, name.c_str(), &end, 0) == 0 && !S_ISREG(end.st_mode)) {
            st = end;
            exists = true;
            break;
        }
        if (links == kMaxLinks) return fail(ELOOP);
        char text[PATH_MAX];
        const ssize_t n = readlinkat(dirFd_, name.c_str(), text, sizeof text);
        if (n < 0) return fail(errno);
        if (n == static_cast<ssize_t>(sizeof text)) return fail(ENAMETOOLONG);
        if (n == 0) return fail(ENOENT);
        std::string linkDir;
        splitPath(std::string(text, static_cast<size_t>(n)), &linkDir, &name);
        const int next = openDirectory(dirFd_, linkDir);
        if (next < 0) return fail(errno);
        closeFd(dirFd_);
        dirFd_ = next;
    }
    if (exists && S_ISDIR(st.st_mode)) return fail(EISDIR);

    if (exists && !S_ISREG(st.st_mode)) {
        // A device, pipe or socket: opened now (a pipe waits for its reader), written at
        // commit from an anonymous file, which gives the writer a seekable descriptor.
        targetFd_ = openat(dirFd_, name.c_str(), O_WRONLY | O_CLOEXEC);
        if (targetFd_ < 0) return fail(errno);
        struct stat opened;
        if (fstat(targetFd_, &opened) == 0 && S_ISREG(opened.st_mode)) {
            // Replaced by a regular file meanwhile: never overwrite one in place.
            return fail(EAGAIN);
        }
        fd_ = anonymousFile();
        if (fd_ < 0) return fail(errno);
        name_ = name;
        return true;
    }

    installHandlers();
    // An existing file's permissions from the start (the umask may only narrow them), so
    // the temporary is never more open than the file it replaces.
    const mode_t mode = exists ? (st.st_mode & 0777) : 0666;
    bool shortName = name.size() + sizeof kSuffix - 1 + kRandomChars > NAME_MAX;
    SignalBlock block;
    slot_ = claimSlot();
    if (slot_ < 0) return fail(EMFILE);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string tmp = temporaryName(name, shortName);
        fd_ = openat(dirFd_, tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ >= 0) {
            tmpName_ = tmp;
            break;
        }
        if (errno == ENAMETOOLONG && !shortName) {
            shortName = true;
            continue;
        }
        if (errno != EEXIST) return fail(errno);
    }
    if (fd_ < 0) return fail(EEXIST);
    Slot& s = gSlots[slot_];
    s.dirFd = dirFd_;
    std::memcpy(s.name, tmpName_.c_str(), tmpName_.size() + 1);
    s.state.store(kLive, std::memory_order_release);
    name_ = name;
    return true;
}

bool AtomicFile::openDescriptor(int target, const std::string& name) {
    abandon();
    path_ = name;
    error_ = 0;
    if (target < 0) return fail(EBADF);
    targetFd_ = target;
    fd_ = anonymousFile();
    if (fd_ < 0) return fail(errno);
    name_ = name;
    return true;
}

bool AtomicFile::commit() {
    if (fd_ < 0) return fail(EBADF);
    if (targetFd_ >= 0) {
        const bool ok = copyAll(fd_, targetFd_);
        const int saved = errno;
        const int closed = ::close(targetFd_);
        targetFd_ = -1;
        if (!ok) return fail(saved);
        if (closed != 0) return fail(errno);
        close();
        return true;
    }
    // The replaced file's mode and owner, as it is now.
    struct stat old, mine;
    const bool replacing = fstatat(dirFd_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    // A file this run read stays as it was: the output would destroy its own input.
    if (replacing && spIsInputFile(static_cast<unsigned long long>(old.st_dev),
                                   static_cast<unsigned long long>(old.st_ino))) {
        return fail(kErrorTargetIsInput);
    }
    if (replacing && fstat(fd_, &mine) == 0) {
        bool ownerKept = old.st_uid == mine.st_uid;
        bool groupKept = old.st_gid == mine.st_gid;
        if (!ownerKept || !groupKept) {
            if (fchown(fd_, old.st_uid, old.st_gid) == 0) {
                ownerKept = groupKept = true;
            } else if (!groupKept && fchown(fd_, static_cast<uid_t>(-1), old.st_gid) == 0) {
                groupKept = true;
            }
        }
        mode_t mode = old.st_mode & 07777;
        if (!ownerKept) mode &= ~static_cast<mode_t>(S_ISUID);
        if (!groupKept) mode &= ~static_cast<mode_t>(S_ISGID);
        fchmod(fd_, mode);
    }
    if (fsync(fd_) != 0) return fail(errno);
    SignalBlock block;
    if (renameat(dirFd_, tmpName_.c_str(), dirFd_, name_.c_str()) != 0) return fail(errno);
    tmpName_.clear();
    close();
    return true;
}

std::string atomicFileErrorText(int error) {
    return error == kErrorTargetIsInput ? "it is also an input of this run" : std::strerror(error);
}

bool AtomicFile::commitIfAbsent() {
    if (fd_ < 0) return fail(EBADF);
    if (targetFd_ >= 0) return fail(EEXIST);
    if (fsync(fd_) != 0) return fail(errno);
    SignalBlock block;
    int rc = renameat2(dirFd_, tmpName_.c_str(), dirFd_, name_.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the no-replace rename: a hard link fails the same way when
        // the name is taken.
        rc = linkat(dirFd_, tmpName_.c_str(), dirFd_, name_.c_str(), 0);
        if (rc == 0) unlinkat(dirFd_, tmpName_.c_str(), 0);
    }
    if (rc != 0) return fail(errno);
    tmpName_.clear();
    close();
    return true;
}
