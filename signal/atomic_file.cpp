#include "signal/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int spCreateTemporaryBeside(const std::string& path, std::string& tmpPath) {
    std::vector<char> name(path.begin(), path.end());
    const char suffix[] = ".tmp.XXXXXX";
    name.insert(name.end(), suffix, suffix + sizeof suffix);  // includes the terminator
    int fd = mkstemp(name.data());
    if (fd < 0 && errno == ENAMETOOLONG) {
        std::string::size_type slash = path.rfind('/');
        std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        std::string shortName = dir + ".koe.XXXXXX";
        name.assign(shortName.begin(), shortName.end());
        name.push_back('\0');
        fd = mkstemp(name.data());
    }
    if (fd < 0) return -1;
    tmpPath.assign(name.data());
    // mkstemp creates the file with mode 0600; give it the mode a newly created file gets.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    return fd;
}

bool spWriteFileAtomically(const std::string& path, std::string_view data, std::string* reason) {
    std::string tmpPath;
    const int fd = spCreateTemporaryBeside(path, tmpPath);
    if (fd < 0) {
        if (reason) *reason = std::strerror(errno);
        return false;
    }
    int error = 0;
    size_t done = 0;
    while (done < data.size() && error == 0) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) error = n < 0 ? errno : EIO;
        else done += static_cast<size_t>(n);
    }
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && std::rename(tmpPath.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        std::remove(tmpPath.c_str());
        if (reason) *reason = std::strerror(error);
        return false;
    }
    return true;
}
