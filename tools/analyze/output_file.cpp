#include "analyze/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace analysis {
namespace {

// Temporaries the signal handler removes. A slot is claimed by compare-and-swap, filled,
// then marked active; the handler touches active slots only, and only async-signal-safe
// calls (unlinkat on a directory descriptor that stays open while the slot is active).
constexpr int kSlots = 16;        // more outputs than one run keeps open at once
constexpr size_t kNameBytes = 40; // ".koe-" + 16 hex digits + ".tmp" and the terminator
enum : int { kFree = 0, kFilling = 1, kActive = 2 };
struct Slot {
    std::atomic<int> state{kFree};
    int dirFd = -1;
    char name[kNameBytes] = {};
};
Slot slots[kSlots];

extern "C" void removeTemporariesAndDie(int sig) {
    const int saved = errno;
    for (Slot& s : slots)
        if (s.state.load() == kActive) unlinkat(s.dirFd, s.name, 0);
    // The handler was installed with SA_RESETHAND: the signal, blocked while the handler
    // runs, is delivered with its default action once the handler returns.
    raise(sig);
    errno = saved;
}

int claimSlot(int dirFd, const std::string& name) {
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (slots[i].state.compare_exchange_strong(expected, kFilling)) {
            slots[i].dirFd = dirFd;
            std::snprintf(slots[i].name, kNameBytes, "%s", name.c_str());
            slots[i].state.store(kActive);
            return i;
        }
    }
    return -1;
}

void releaseSlot(int* slot) {
    if (*slot < 0) return;
    slots[*slot].state.store(kFilling);
    slots[*slot].dirFd = -1;
    slots[*slot].state.store(kFree);
    *slot = -1;
}

uint64_t systemRandom() {
    uint64_t r = 0;
    if (getrandom(&r, sizeof r, 0) == static_cast<ssize_t>(sizeof r)) return r;
    // No entropy source: time and process id still differ between concurrent runs, and
    // O_EXCL keeps a clash harmless.
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    static std::atomic<uint64_t> counter{0};
    return (static_cast<uint64_t>(t.tv_nsec) * 0x9E3779B97F4A7C15ull) ^ (static_cast<uint64_t>(getpid()) << 32) ^
           counter.fetch_add(1);
}

std::string reason(const std::string& what, int err) { return what + ": " + std::strerror(err); }

bool fail(std::string* why, const std::string& text) {
    if (why != nullptr) *why = text;
    return false;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

bool OutputFile::create(const std::string& path, std::string* why, NameRandom random) {
    discard();
    if (path.empty() || path.back() == '/') return fail(why, "not a file name: " + path);
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    base_ = slash == std::string::npos ? path : path.substr(slash + 1);
    target_ = path;
    dirFd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd_ < 0) return fail(why, reason("cannot open the directory " + dir, errno));
    if (random == nullptr) random = systemRandom;
    // Plenty of attempts: each fails only when something is already at the random name.
    constexpr int kAttempts = 64;
    int err = 0;
    for (int attempt = 0; attempt < kAttempts && fd_ < 0; ++attempt) {
        char name[kNameBytes];
        std::snprintf(name, sizeof name, ".koe-%016llx.tmp", static_cast<unsigned long long>(random()));
        // Claim the handler's slot first, so that no moment exists where the file is
        // there and the handler does not know it.
        slot_ = claimSlot(dirFd_, name);
        if (slot_ < 0) {
            discard();
            return fail(why, "too many output files open at once");
        }
        fd_ = openat(dirFd_, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        err = errno;
        if (fd_ >= 0) {
            tmpName_ = name;
        } else {
            releaseSlot(&slot_);
            if (err != EEXIST) break;
        }
    }
    if (fd_ < 0) {
        discard();
        return fail(why, reason("cannot create a file in " + dir, err));
    }
    // An existing regular file keeps its permissions.
    struct stat st;
    if (fstatat(dirFd_, base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        (void)fchmod(fd_, st.st_mode & 07777);
    return true;
}

bool OutputFile::write(const void* data, size_t size, std::string* why) {
    if (fd_ < 0) return fail(why, "no output file open");
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(why, reason("cannot write " + target_, n < 0 ? errno : ENOSPC));
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool OutputFile::commit(bool replace, std::string* why) {
    if (fd_ < 0) return fail(why, "no output file open");
    const int closed = close(fd_);
    fd_ = -1;
    if (closed != 0) {
        const int err = errno;
        discard();
        return fail(why, reason("cannot write " + target_, err));
    }
    int rc;
    bool linked = false;
    if (replace) {
        rc = renameat(dirFd_, tmpName_.c_str(), dirFd_, base_.c_str());
    } else {
        rc = renameat2(dirFd_, tmpName_.c_str(), dirFd_, base_.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the no-replace rename: a hard link fails the same way
            // when the name is taken.
            rc = linkat(dirFd_, tmpName_.c_str(), dirFd_, base_.c_str(), 0);
            linked = rc == 0;
        }
    }
    if (rc != 0) {
        const int err = errno;
        discard();
        return fail(why, reason("cannot create " + target_, err));
    }
    if (!linked) tmpName_.clear();  // renamed: nothing left to remove
    discard();
    return true;
}

void OutputFile::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!tmpName_.empty() && dirFd_ >= 0) unlinkat(dirFd_, tmpName_.c_str(), 0);
    tmpName_.clear();
    releaseSlot(&slot_);
    if (dirFd_ >= 0) close(dirFd_);
    dirFd_ = -1;
}

void removeTemporariesOnSignals() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = removeTemporariesAndDie;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        sigaction(sig, &sa, nullptr);
    }
}

bool writeOutputFile(const std::string& path, const void* data, size_t size, bool replace, std::string* why) {
    OutputFile out;
    return out.create(path, why) && out.write(data, size, why) && out.commit(replace, why);
}

}  // namespace analysis
