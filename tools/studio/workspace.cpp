/*
 * Keeps one folder open as a descriptor and lists, reads and replaces plain files in it. open()
 * must succeed first, as it sets the descriptor and the resolved path the other calls rely on.
 * list() and read() work relative to the descriptor, while write() gives AtomicFile a full path
 * built from root_. Names pass validName() before the file system sees them.
 */
#include "studio/workspace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "signal/atomic_file.h"

namespace koe_studio {
namespace {

// The longest file name the usual file systems hold, in bytes.
constexpr size_t kMaxNameBytes = 255;

// Case is ignored by lowering a copy, so "Song.MID" matches. The name must be longer than the
// extension, so ".mid" alone does not.
bool hasStudioExtension(const std::string& name) {
    static const char* const kExtensions[] = {".musicxml", ".xml", ".mxl", ".mid", ".midi", ".kar", ".txt"};
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* e : kExtensions) {
        const size_t n = std::strlen(e);
        if (lower.size() > n && lower.compare(lower.size() - n, n, e) == 0) return true;
    }
    return false;
}

// write may take fewer bytes than offered, so each turn resumes at `done`. On false, errno still
// holds the cause.
bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

Workspace::~Workspace() {
    if (dirFd_ >= 0) ::close(dirFd_);
}

bool Workspace::open(const std::string& dir, std::string* error) {
    if (dir.empty()) {
        *error = "the workspace folder is empty";
        return false;
    }
    ::mkdir(dir.c_str(), 0777);  // an existing folder is fine; open() tells the rest
    // O_DIRECTORY makes this fail on a plain file, which mkdir reports only as already existing.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open the workspace " + dir + ": " + std::strerror(errno);
        return false;
    }
    char real[PATH_MAX];
    if (::realpath(dir.c_str(), real) == nullptr) {
        *error = "cannot resolve the workspace " + dir + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    // The earlier descriptor is given up only once both steps above have worked, so a failed
    // reopening leaves the previous workspace in use.
    if (dirFd_ >= 0) ::close(dirFd_);
    dirFd_ = fd;
    root_ = real;
    return true;
}

bool Workspace::validName(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameBytes || name[0] == '.') return false;
    // Read as unsigned, the bytes of UTF-8 letters are 0x80 and up; as signed chars they could be
    // negative and fail the < 0x20 test.
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

std::vector<std::string> Workspace::list() const {
    std::vector<std::string> names;
    if (dirFd_ < 0) return names;
    // closedir closes the descriptor given to fdopendir, so the listing gets its own and dirFd_
    // stays open. Opening "." afresh also starts each listing at the first entry.
    const int fd = ::openat(dirFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
        ::close(fd);
        return names;
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (!validName(name) || !hasStudioExtension(name)) continue;
        struct stat st;
        // The link itself is examined, not its target, so the list leaves out links that read()
        // would refuse.
        if (::fstatat(dirFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            names.push_back(name);
        }
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool Workspace::read(const std::string& name, size_t maxBytes, std::string* bytes, std::string* error) const {
    if (!validName(name)) {
        *error = "not a file name of the workspace: a plain name without \"/\" or a leading \".\" is needed";
        return false;
    }
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; the type check
    // below then turns it away.
    const int fd = ::openat(dirFd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = errno == ELOOP ? name + " is a symbolic link; the studio opens only files of the workspace itself"
                                : "cannot open " + name + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    // Checking the open descriptor, not the name, ties the type and size to the very file that is
    // read, even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = name + " is not a regular file";
        return false;
    }
    // Tested before the buffer is allocated; a file of exactly maxBytes passes.
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        *error = name + " is larger than the studio's limit of " + std::to_string(maxBytes / (1024 * 1024)) + " MB";
        return false;
    }
    bytes->assign(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < bytes->size()) {
        const ssize_t n = ::read(fd, bytes->data() + done, bytes->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes->resize(done);
    return true;
}

bool Workspace::write(const std::string& name, const std::string& bytes, std::string* error) const {
    if (!validName(name)) {
        *error = "not a file name of the workspace: a plain name without \"/\" or a leading \".\" is needed";
        return false;
    }
    struct stat st;
    // For a name that does not exist yet fstatat fails, and the write goes on to create it.
    if (::fstatat(dirFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        *error = name + (S_ISLNK(st.st_mode) ? " is a symbolic link" : " is not a regular file") +
                 "; the studio writes only files of the workspace itself";
        return false;
    }
    AtomicFile out;
    // The chain stops at the first failure, so commit() is reached only after every byte is
    // written.
    if (!out.open(root_ + "/" + name) || !writeAll(out.fd(), bytes) || !out.commit()) {
        *error = "cannot write " + name + ": " + std::strerror(out.error() != 0 ? out.error() : errno);
        // Comes after the message is built, since cleaning up could change errno.
        out.abandon();
        return false;
    }
    return true;
}

}  // namespace koe_studio
