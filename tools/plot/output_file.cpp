#include "plot/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

namespace koeplot {

namespace {

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool writeFileAtomically(const std::string& requested, const std::string& bytes, std::string* error) {
    errno = 0;
    struct stat st;
    std::string path = requested;
    if (stat(requested.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        // A pipe or device (/dev/stdout, a FIFO) is written in place, never replaced.
        const int fd = ::open(requested.c_str(), O_WRONLY | O_TRUNC);
        const bool ok = fd >= 0 && writeAll(fd, bytes);
        const int e = errno;
        if (fd >= 0) ::close(fd);
        if (!ok) *error = "cannot write " + requested + ": " + std::strerror(e);
        return ok;
    }
    // A link to a file: the file it names is replaced and the link stays.
    if (char* real = realpath(requested.c_str(), nullptr)) {
        path = real;
        std::free(real);
    }
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = dir + ".koe-plot.XXXXXX";
    std::vector<char> tmp(name.begin(), name.end());
    tmp.push_back('\0');
    const int fd = mkstemp(tmp.data());
    if (fd < 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // mkstemp makes the file 0600; give it the mode a new file gets under the umask.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    bool ok = writeAll(fd, bytes);
    const int writeErrno = errno;
    if (::close(fd) != 0 && ok) ok = false;
    if (ok && std::rename(tmp.data(), path.c_str()) != 0) ok = false;
    if (!ok) {
        const int e = errno != 0 ? errno : writeErrno;
        std::remove(tmp.data());
        *error = "cannot write " + requested + ": " + std::strerror(e);
        return false;
    }
    return true;
}

}  // namespace koeplot
